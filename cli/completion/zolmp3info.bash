# bash completion for zolmp3info                           -*- shell-script -*-
# Installed as share/bash-completion/completions/zolmp3info, which bash-completion loads on
# first use; it also works sourced on its own, without bash-completion's helpers.

_zolmp3info_files() {
  # $1: -d for directories only
  if declare -F _filedir >/dev/null; then
    _filedir ${1:+"$1"}
  else
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    if [[ $1 == -d ]]; then
      COMPREPLY=($(compgen -d -- "$cur"))
    else
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
  fi
}

_zolmp3info() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    # COMP_WORDBREAKS splits "--engine=st" into "--engine" "=" "st".
    if [[ $cur == = ]]; then
      cur=
      split=true
    elif [[ $prev == = && $cword -ge 2 ]]; then
      prev=${COMP_WORDS[COMP_CWORD - 2]}
      split=true
    fi
  fi

  local fields='title artist album albumartist year date track disc genre comment composer
    bpm lyrics compilation'
  case $prev in
    -h | --help | --version)
      return
      ;;
    --engine)
      COMPREPLY=($(compgen -W 'auto stream mp3 tag' -- "$cur"))
      return
      ;;
    --id3v2-version)
      COMPREPLY=($(compgen -W '3 4' -- "$cur"))
      return
      ;;
    --id3v1)
      COMPREPLY=($(compgen -W 'keep write remove' -- "$cur"))
      return
      ;;
    --picture-type)
      COMPREPLY=($(compgen -W 'other icon other-icon front back leaflet media lead-artist
        artist conductor band composer lyricist recording-location during-recording
        during-performance screen-capture fish illustration band-logo publisher-logo' \
        -- "$cur"))
      return
      ;;
    --set)
      # FIELD=VALUE: the field's name, then the value is the user's.
      if [[ $cur != *=* ]]; then
        COMPREPLY=($(compgen -W "$fields" -S = -- "$cur") $(compgen -W 'TXXX:' -- "$cur"))
        compopt -o nospace 2>/dev/null
      fi
      return
      ;;
    --remove)
      COMPREPLY=($(compgen -W "$fields" -- "$cur") $(compgen -W 'TXXX:' -- "$cur"))
      [[ ${COMPREPLY[*]} == TXXX: ]] && compopt -o nospace 2>/dev/null
      return
      ;;
    --format | -j | --jobs)
      return
      ;;
    --picture | --copy-tag)
      _zolmp3info_files
      return
      ;;
    --extract-pictures)
      _zolmp3info_files -d
      return
      ;;
  esac
  # The second argument of --copy-tag.
  if [[ $cword -ge 2 && ${words[cword - 2]} == --copy-tag ]]; then
    _zolmp3info_files
    return
  fi
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version --engine --fast --check --json --csv
      --format -v --verbose -j --jobs --no-progress --follow-symlinks --set --picture
      --picture-type --remove-pictures --extract-pictures --remove --strip --id3v2-version
      --id3v1 --dry-run --copy-tag' -- "$cur"))
    return
  fi
  _zolmp3info_files
} &&
  complete -F _zolmp3info zolmp3info

# ex: filetype=sh
