# bash completion for kesmzn: commands, each command's options, and the values some options take.
# Installed as share/bash-completion/completions/kesmzn; source it by hand elsewhere.

_kesmzn_port_names() {
    local names=()
    if [[ -n ${KESMZN_DEVICES:-} && -d $KESMZN_DEVICES ]]; then
        local entry
        for entry in "$KESMZN_DEVICES"/*; do
            [[ -e $entry || -L $entry ]] && names+=("${entry##*/}")
        done
    fi
    local device
    for device in /dev/ttyS[0-9]* /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*; do
        [[ -e $device ]] && names+=("$device")
    done
    names+=(NUL)
    printf '%s\n' "${names[@]}"
}

_kesmzn() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="info check read write poll watch events serve sim ports doctor demo"
    local port="-p --port --sim -b --baud --data-bits --parity --stop-bits -t --timeout --station --trace --log --show-password"

    # The command is the first word that is one; options may come before it.
    local command="" word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        if [[ " $commands " == *" $word "* ]]; then
            command=$word
            break
        fi
    done

    case $prev in
        -p|--port)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_kesmzn_port_names)" -- "$cur"))
            return ;;
        --parity) COMPREPLY=($(compgen -W "none odd even mark space" -- "$cur")); return ;;
        --stop-bits) COMPREPLY=($(compgen -W "1 2" -- "$cur")); return ;;
        --data-bits) COMPREPLY=($(compgen -W "5 6 7 8" -- "$cur")); return ;;
        -b|--baud) COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600" -- "$cur")); return ;;
        --log|--device|--link|--control|--config) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --mqtt) COMPREPLY=($(compgen -W "127.0.0.1:1883" -- "$cur")); return ;;
        --modbus) COMPREPLY=($(compgen -W "127.0.0.1:1502 0.0.0.0:502" -- "$cur")); return ;;
    esac

    local options="-h --help"
    case $command in
        "") options="-h --help --version $port" ;;
        info) options+=" -j --json" ;;
        check) options+=" --block -j --json" ;;
        read) options+=" --block --mode -j --json --keep-going $port" ;;
        write) options+=" --mode $port" ;;
        poll) options+=" -i --interval -c --count --mode -j --json $port" ;;
        watch) options+=" --zones -i --interval --read-only $port" ;;
        events) options+=" -c --count -j --json --csv $port" ;;
        serve) options+=" --mqtt --mqtt-user --mqtt-password-file --mqtt-cafile --mqtt-cert --mqtt-key --mqtt-insecure
                          --mqtt-client-id --journal --topic --modbus --modbus-read-only --modbus-max-clients --modbus-idle
                          -i --interval --zones --ha-discovery -j --json --stats-interval --config --check $port" ;;
        sim) options+=" --device --link --zones --password --modes --d5 --events --pending --unrecognised-every --baud
                        --pace --seed --drop-ack --bad-lrc --silent --unsolicited-before-ack --log --control --duration --quiet" ;;
        ports) options+=" -j --json" ;;
        doctor|demo) options+=" $port" ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
}

complete -F _kesmzn kesmzn
