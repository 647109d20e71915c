# bash completion for tvmsgtool
_tvmsgtool() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="doc cache decode encode tracker query log lua-tables wire-table help --version"
  case $prev in
    --key | --fallback | --port | --listen | --count | --seconds | --timeout) return ;;
    --out | --script) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --pcap) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  if [ "$cword" -eq 1 ]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  local options="--json --help"
  case ${words[1]} in
    doc)
      if [ "$cword" -eq 2 ]; then
        COMPREPLY=($(compgen -W "check select lint diff" -- "$cur"))
        return
      fi
      case ${words[2]} in
        check) options="$options --resolve" ;;
        select) options="$options --resolve --fallback" ;;
        lint) options="$options --resolve --werror" ;;
        diff) options="$options --resolve" ;;
      esac
      ;;
    cache)
      if [ "$cword" -eq 2 ]; then
        COMPREPLY=($(compgen -W "show verify write" -- "$cur"))
        return
      fi
      options="$options --key"
      ;;
    decode) options="$options --json-lines --pcap --port" ;;
    log) ;;
    encode) options="$options --out" ;;
    tracker) options="$options --json-lines --listen --script --count --seconds" ;;
    query) options="$options --timeout" ;;
    help)
      COMPREPLY=($(compgen -W "doc cache decode encode tracker query log lua-tables wire-table" -- "$cur"))
      return
      ;;
    *) return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _tvmsgtool tvmsgtool
