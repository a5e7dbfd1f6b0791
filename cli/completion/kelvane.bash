# bash completion for kelvane: subcommands, their options, netCDF and CDL file names, and
# the variable names of the file already on the command line for dump -v, grid --var and
# quicklook --var.

# The variables of a netCDF file, one per line (empty when it cannot be read): their names,
# or with a second argument "paths" their full paths from the root group
# (navigation_data/latitude), as grid --var and quicklook --var take them.
_kelvane_variables()
{
    # Declaration lines of the listing: one tab, the type, the name, no " = "; the groups
    # open with "group: NAME {" and close with "} // group NAME".
    kelvane dump "$1" 2>/dev/null |
        command awk -F'[ (]' -v paths="$2" '
            /^[ \t]*group: \/ \{$/ { depth = 0; next }
            /^[ \t]*group: .* \{$/ { name = $0; sub(/^[ \t]*group: /, "", name); sub(/ \{$/, "", name)
                                      group[++depth] = name; next }
            /^[ \t]*\} \/\/ group / { if (depth > 0) depth--; next }
            /^\t[^\t]/ && !/ = / {
                path = ""
                if (paths == "paths")
                    for (k = 1; k <= depth; k++) path = path group[k] "/"
                print path $2
            }' | command sort -u
}

_kelvane()
{
    local cur prev words cword
    _init_completion -n = || return

    local commands="create dump stamp grid region quicklook bin"
    local sub="" i file=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                if [[ -z $sub ]]; then
                    sub=${words[i]}
                elif [[ -z $file && ${words[i]} == *.nc ]]; then
                    file=${words[i]}
                fi
                ;;
        esac
    done

    if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options=""
    case $sub in
        create) options="--template -t --dim -d --check --strict --force --lock-timeout --quiet -q --help" ;;
        dump) options="--variables -v --physical --json --quiet -q --help" ;;
        stamp) options="--history --append-history --doi --processing-version --force --lock-timeout --quiet -q --help" ;;
        grid) options="--var -v --index -i --method -m --format -f --box --info --quiet -q --help" ;;
        region) options="--var -v --quiet -q --help" ;;
        bin) options="--var -v --resolution -r --box --method -m --radius --index -i --output -o --force --lock-timeout --quiet -q --help" ;;
        quicklook) options="--var -v --output -o --index -i --box --range --log --colormap --width --flag --coastlines --borders --graticule --world-file --force --quiet -q --help" ;;
    esac

    case $prev in
        --template | -t)
            _filedir cdl
            return
            ;;
        --variables | --var | -v)
            # A comma-separated list: complete its last name, keep the ones before it.
            local before=""
            [[ $cur == *,* ]] && before=${cur%,*},
            # dump -v takes bare names (in any group); grid and quicklook take full paths.
            local form=paths
            [[ $sub == dump ]] && form=names
            [[ -n $file ]] && COMPREPLY=($(compgen -P "$before" -W "$(_kelvane_variables "$file" $form)" -- "${cur##*,}"))
            return
            ;;
        --output | -o)
            if [[ $sub == bin ]]; then _filedir nc; else _filedir png; fi
            return
            ;;
        --colormap)
            COMPREPLY=($(compgen -W "viridis cividis gray balance" -- "$cur"))
            return
            ;;
        --method | -m)
            COMPREPLY=($(compgen -W "nearest bilinear edge" -- "$cur"))
            return
            ;;
        --format | -f)
            COMPREPLY=($(compgen -W "text csv json" -- "$cur"))
            return
            ;;
        --dim | -d | --history | --doi | --processing-version | --box | --index | -i | --range | --width | --flag)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    _filedir nc
}
complete -F _kelvane kelvane
