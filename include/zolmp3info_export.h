/// @file zolmp3info_export.h
/// @brief Symbol visibility for the libraries of this project. Everything is built with hidden
/// visibility; only declarations marked with ZOLMP3INFO_EXPORT form the public ABI.
#ifndef ZOLMP3INFO_EXPORT_H
#define ZOLMP3INFO_EXPORT_H

#if defined(_WIN32)
#if defined(ZOLMP3INFO_BUILDING)
#define ZOLMP3INFO_EXPORT __declspec(dllexport)
#else
#define ZOLMP3INFO_EXPORT __declspec(dllimport)
#endif
#else
/// Marks a declaration as part of the libraries' ABI (default visibility; dllexport while the
/// libraries are built on Windows, dllimport for their hosts there).
#define ZOLMP3INFO_EXPORT __attribute__((visibility("default")))
#endif

#endif
