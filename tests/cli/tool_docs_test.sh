#!/usr/bin/env bash
# tool_docs_test.sh CHECK TOOL MAN_PAGE BASH_COMPLETION ZSH_COMPLETION
# The man page and the shell completions against the tool's --help, so that they cannot drift
# apart: CHECK is one of
#   man   every option --help prints has an entry in the man page's OPTIONS and an example, the
#         page names no option --help lacks, and man renders it without a warning
#   bash  the completion function offers exactly --help's options, and the right words for each
#         option's argument (values --help lists, field names the tool takes, files, directories)
#   zsh   the completion parses, and its _arguments descriptions give --help's options and values
#         (exit 77, skipped, without zsh)
set -uo pipefail
check=$1 tool=$2 man_page=$3 bash_completion=$4 zsh_completion=$5
status=0
fail() {
  echo "$*"
  status=1
}
# Two sorted word lists must be equal; names what one has and the other lacks.
same() { # what, expected (from --help), got, where
  local missing extra
  missing=$(comm -23 <(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort -u) \
    <(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort -u) | tr '\n' ' ')
  extra=$(comm -13 <(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort -u) \
    <(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort -u) | tr '\n' ' ')
  [[ -z $missing ]] || fail "$4: $1: lacks $missing(expected)"
  [[ -z $extra ]] || fail "$4: $1: has $extra(not expected)"
}

help=$("$tool" --help) || {
  echo "$tool --help failed"
  exit 1
}
# "  -v,--verbose  ..." and "  --engine TEXT:{auto,...}=auto": the option lines of --help.
option_lines=$(grep -E '^  (-[A-Za-z],)?--[a-z0-9-]+' <<<"$help")
long_options=$(grep -oE -- '--[a-z0-9-]+' <<<"$(sed -E 's/^  ((-[A-Za-z],)?--[a-z0-9-]+).*/\1/' \
  <<<"$option_lines")" | tr '\n' ' ')
short_options=$(grep -oE '^  -[A-Za-z],' <<<"$option_lines" | tr -d ' ,' | tr '\n' ' ')
[[ $long_options == *--engine* && $short_options == *-v* ]] ||
  { echo "no options found in $tool --help:"; echo "$help"; exit 1; }
# The values --help lists for an option ("--id3v1 keep|write|remove:{keep,write,remove}").
values_of() {
  grep -E "^  $1 " <<<"$help" | grep -oE ':\{[^}]*\}' | tr -d ':{}' | tr ',' ' '
}
picture_types=$(grep -E '^  --picture-type ' <<<"$help" | sed -E 's/.*--picture: //; s/, or .*//' |
  sed 's/, / /g')
[[ $picture_types == *front* ]] || fail "--help lists no picture types"
# The field names --set and --remove take, as the tool lists them for an unknown one.
fields=$("$tool" --remove unknown-field x 2>&1 | sed -nE "s/.*unknown field '[^']*' \(//p" |
  sed -E 's/, (or )?TXXX:NAME.*//; s/, / /g')
[[ $fields == *title* ]] || fail "the tool names no fields for --remove unknown-field"

check_man() {
  [[ -s $man_page ]] || { echo "$man_page: missing or empty"; exit 1; }
  # The roff source: scdoc writes options as \fB--name\fR, never hyphenated or broken.
  local options_section entries named examples
  options_section=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man_page")
  entries=$(grep -E '^\\fB-' <<<"$options_section" | grep -oE -- '--[a-z0-9-]+' | tr '\n' ' ')
  same "options with an entry in OPTIONS" "$long_options" "$entries" "$man_page"
  same "short options with an entry in OPTIONS" "$short_options" \
    "$(grep -E '^\\fB-' <<<"$options_section" | grep -oE '\\fB-[A-Za-z]\\fR' |
      sed -E 's/\\f[BR]//g' | tr '\n' ' ')" "$man_page"
  named=$(grep -oE -- '(^|[^a-z0-9-])--[a-z][a-z0-9-]*' "$man_page" | grep -oE -- '--[a-z0-9-]+' |
    sort -u | tr '\n' ' ')
  same "options named anywhere (none that --help lacks)" "$long_options" "$named" "$man_page"
  # Each option is shown in an example: a line of a literal block that runs the tool.
  examples=$(grep -E '^(\$ )?zolmp3info( |$)' "$man_page")
  local option
  for option in $long_options; do
    grep -qE -- "(^| )$option( |=|$)" <<<"$examples" ||
      fail "$man_page: no example runs zolmp3info with $option"
  done
  local warnings
  warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "$man_page: man --warnings -l warns: $warnings"
  local text
  text=$(MANWIDTH=80 man -l "$man_page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT 'EXIT STATUS' SIGNALS FILES \
    ENVIRONMENT 'SEE ALSO'; do
    grep -qx "$section" <<<"$text" || fail "$man_page: no section $section as man renders it"
  done
}

# The words the bash completion offers for a command line given as words ("=" a word of its
# own, as COMP_WORDBREAKS splits "--engine=st"), completed at the last word; $1 says whether
# bash-completion's helpers are loaded first ("with") or not ("without").
bash_words() {
  local helpers=$1
  shift
  local line=""
  local word
  for word in "$@"; do
    if [[ $word == = || $line == *= ]]; then line+=$word; else line+="${line:+ }$word"; fi
  done
  bash --norc --noprofile -c '
    helpers=$1 completion=$2 line=$3
    shift 3
    if [[ $helpers == with ]]; then source /usr/share/bash-completion/bash_completion; fi
    source "$completion" || exit 1
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    _zolmp3info zolmp3info "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [[ ${#COMPREPLY[@]} -eq 0 ]] || printf "%q\n" "${COMPREPLY[@]}"' bash "$helpers" "$bash_completion" "$line" "$@" |
    sed 's:/$::' | sort | tr '\n' ' '
}

check_bash() {
  bash -n "$bash_completion" || fail "$bash_completion: bash -n finds a syntax error"
  local work
  work=$(mktemp -d) || exit 1
  trap 'rm -rf "$work"' RETURN
  mkdir -p "$work/music/sub dir" "$work/covers"
  touch "$work/music/a.mp3" "$work/music/cover.jpg"
  local modes=(without)
  if [[ -r /usr/share/bash-completion/bash_completion ]]; then
    modes+=(with)
  else
    echo "bash-completion is not installed: the completion is tested without its helpers"
  fi
  local mode
  for mode in "${modes[@]}"; do
    local where="$bash_completion ($mode bash-completion)"
    same "zolmp3info --<TAB>" "$long_options" "$(bash_words "$mode" zolmp3info --)" "$where"
    same "zolmp3info -<TAB>" "$long_options $short_options" \
      "$(bash_words "$mode" zolmp3info -)" "$where"
    same "zolmp3info --id3<TAB>" "$(grep -oE -- '--id3[a-z0-9-]*' <<<"$long_options")" \
      "$(bash_words "$mode" zolmp3info --id3)" "$where"
    local option
    for option in --engine --id3v2-version --id3v1; do
      same "zolmp3info $option <TAB>" "$(values_of "$option")" \
        "$(bash_words "$mode" zolmp3info "$option" '')" "$where"
    done
    same "zolmp3info --engine=<TAB>" "$(values_of --engine)" \
      "$(bash_words "$mode" zolmp3info --engine = '')" "$where"
    same "zolmp3info --engine=st<TAB>" stream \
      "$(bash_words "$mode" zolmp3info --engine = st)" "$where"
    same "zolmp3info --json --picture-type <TAB>" "$picture_types" \
      "$(bash_words "$mode" zolmp3info --json --picture-type '')" "$where"
    same "zolmp3info --set <TAB>" "$(sed -E 's/([^ ]+)/\1=/g' <<<"$fields") TXXX:" \
      "$(bash_words "$mode" zolmp3info --set '')" "$where"
    same "zolmp3info --remove <TAB>" "$fields TXXX:" \
      "$(bash_words "$mode" zolmp3info --remove '')" "$where"
    same "zolmp3info --set title=<TAB> (the value is the user's)" "" \
      "$(bash_words "$mode" zolmp3info --set title = '')" "$where"
    same "zolmp3info --format <TAB>" "" "$(bash_words "$mode" zolmp3info --format '')" "$where"
    # A name with a space is one word (shown quoted, as %q quotes it).
    same "zolmp3info $work/music/<TAB>" \
      "$work/music/a.mp3 $work/music/cover.jpg $work/music/sub\\ dir" \
      "$(bash_words "$mode" zolmp3info "$work/music/")" "$where"
    same "zolmp3info --picture $work/music/c<TAB>" "$work/music/cover.jpg" \
      "$(bash_words "$mode" zolmp3info --picture "$work/music/c")" "$where"
    same "zolmp3info --copy-tag a.mp3 $work/music/a<TAB>" "$work/music/a.mp3" \
      "$(bash_words "$mode" zolmp3info --copy-tag a.mp3 "$work/music/a")" "$where"
    same "zolmp3info --extract-pictures $work/<TAB> (directories only)" \
      "$work/covers $work/music" \
      "$(bash_words "$mode" zolmp3info --extract-pictures "$work/")" "$where"
    same "zolmp3info --extract-pictures $work/music/<TAB> (directories only)" \
      "$work/music/sub\\ dir" \
      "$(bash_words "$mode" zolmp3info --extract-pictures "$work/music/")" "$where"
  done
}

check_zsh() {
  if ! command -v zsh >/dev/null; then
    echo "skipped: zsh is not installed (scripts/packages-test.txt installs it)"
    exit 77
  fi
  zsh -n "$zsh_completion" || fail "$zsh_completion: zsh -n finds a syntax error"
  # The function run with a stand-in for _arguments that prints each option it is given and
  # the values of a list action, evaluated as _arguments evaluates them.
  local described
  described=$(zsh -f -c '
    _arguments() {
      local entry name action
      local -a ws
      for entry in "$@"; do
        [[ $entry == -[sS] ]] && continue
        name=${${entry#\(*\)}#\*}
        name=${name%%[\[=+:]*}
        [[ $name == -* ]] || continue
        print -r -- "option $name"
        action=${entry##*:}
        if [[ $action == \(\(*\)\) ]]; then
          eval "ws=( ${action[3,-3]} )"
          print -r -- "values $name" ${ws%%:*}
        elif [[ $action == \(*\) ]]; then
          eval "ws=( ${action[2,-2]} )"
          print -r -- "values $name" $ws
        fi
      done
      return 1
    }
    fpath=("${1:h}" $fpath)
    autoload -Uz "${1:t}"
    "${1:t}"' zsh "$zsh_completion") || fail "$zsh_completion: the function failed"
  local options
  options=$(sed -n 's/^option //p' <<<"$described" | tr '\n' ' ')
  same "options in _arguments" "$long_options $short_options" "$options" "$zsh_completion"
  local option
  for option in --engine --id3v2-version --id3v1; do
    same "values of $option" "$(values_of "$option")" \
      "$(sed -n "s/^values $option //p" <<<"$described")" "$zsh_completion"
  done
  same "values of --picture-type" "$picture_types" \
    "$(sed -n 's/^values --picture-type //p' <<<"$described")" "$zsh_completion"
  local fields_in_script
  fields_in_script=$(zsh -f -c 'source =(sed -n "/^local -a fields=(/,/^)/p" "$1"); print -r -- $fields' \
    zsh "$zsh_completion")
  same "fields of --set and --remove" "$fields" "$fields_in_script" "$zsh_completion"
}

case $check in
  man) check_man ;;
  bash) check_bash ;;
  zsh) check_zsh ;;
  *)
    echo "unknown check '$check'"
    exit 2
    ;;
esac
exit $status
