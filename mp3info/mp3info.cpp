#include "Mp3Info.h"

#include <memory>

#include "tag_loader.h"
#include "tag_writer.h"
#include "scan/header_scan.h"

static_assert(sizeof(Mp3_Headerinfo) == 52, "id3lib's header record is 52 bytes");

CMp3Info::CMp3Info() : m_pTag(nullptr), m_pHeader(nullptr), m_bScanned(false) {}

CMp3Info::~CMp3Info() {
  Release();
}

CMp3Info::CMp3Info(const CMp3Info& other) : CMp3Info() {
  *this = other;
}

CMp3Info& CMp3Info::operator=(const CMp3Info& other) {
  if (this == &other) return *this;
  // Copy first, so that a failing allocation leaves this object as it was.
  std::unique_ptr<ID3_Tag> tag(other.m_pTag ? new ID3_Tag(*other.m_pTag) : nullptr);
  std::unique_ptr<Mp3_Headerinfo> header(other.m_pHeader ? new Mp3_Headerinfo(*other.m_pHeader)
                                                         : nullptr);
  Release();
  m_pTag = tag.release();
  m_pHeader = header.release();
  m_bScanned = other.m_bScanned;
  return *this;
}

void CMp3Info::Release() {
  try {
    delete m_pTag;
  } catch (...) {
    // A tag that fails to destroy itself is given up; the object goes on without it.
  }
  m_pTag = nullptr;
  delete m_pHeader;
  m_pHeader = nullptr;
}

int CMp3Info::LoadMp3(std::wstring path) {
  Release();
  m_pTag = new ID3_Tag();
  auto header = std::make_unique<Mp3_Headerinfo>();  // value-initialised: all zero
  const zolmp3::mp3info::LoadResult load = zolmp3::mp3info::LoadFileTag(path, m_pTag, header.get());
  if (!load.header_found) {
    header->original = false;
    if (load.opened) zolmp3::scan::RunHeaderScan(path, header.get());
    m_bScanned = true;
  }
  m_pHeader = header.release();
  return load.opened ? 1 : 0;
}

int CMp3Info::SaveMp3(std::wstring path, int) {
  if (m_pTag == nullptr) return 0;
  zolmp3::mp3info::RenderedTag rendered;
  if (!zolmp3::mp3info::RenderTag(*m_pTag, &rendered)) return 0;
  return zolmp3::mp3info::WriteTagToFile(rendered, path) ? 1 : 0;
}

ID3_Tag* CMp3Info::GetID3Tag() {
  return m_pTag;
}

const void* CMp3Info::GetMP3Header() {
  return m_pHeader;
}
