#!/bin/sh
# A stand-in for ssh that runs the command on this machine, as a fresh login on another
# machine would: in a directory of its own, with nothing of the caller's environment but
# what a login sets, and $SSH_STAND_IN_REMOTE_PATH as PATH. GNU parallel calls it as
# `ssh [option]... host [--] command...`. Each call's host goes to the file
# $SSH_STAND_IN_LOG, one line per call.
set -eu

while [ $# -gt 0 ]; do
    case "$1" in
        --) shift; break ;;
        # ssh's options that take a value
        -[BbcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
host=$1
shift
if [ "${1:-}" = "--" ]; then
    shift
fi
echo "$host" >> "$SSH_STAND_IN_LOG"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cd "$home"
# ssh hands the login shell its arguments joined by spaces, as one command line, and sets
# what a login sets: no more.
user=$(id -un)
env -i PATH="$SSH_STAND_IN_REMOTE_PATH" HOME="$home" SHELL=/bin/sh USER="$user" \
    LOGNAME="$user" /bin/sh -c "$*"
