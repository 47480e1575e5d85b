# Sourced by the bench scripts: start_xvfb GEOMETRY starts an Xvfb of that screen size
# (WIDTHxHEIGHTxDEPTH) on the first free display from :140 on, sets DISPLAY to it and xvfb to its
# process id; the caller kills it in its own exit trap.
start_xvfb() {
    local n display=""
    for n in $(seq 140 199); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            display=":$n"
            break
        fi
    done
    if [ -z "$display" ]; then
        echo "no free X display from :140 to :199" >&2
        return 1
    fi
    Xvfb "$display" -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X${display#:}" ] && break
        sleep 0.1
    done
    export DISPLAY=$display
}
