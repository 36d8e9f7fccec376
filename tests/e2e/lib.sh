# Shared steps of the end-to-end tests: an X server of the test's own, the real program, and cleanup
# of everything the test started, by process id.

# With pipefail, a writer still writing when "grep -q" has found its line dies of the broken pipe and
# fails the pipeline: after a writer of more than a line, grep reads all (grep ... >/dev/null).
set -uo pipefail

e2e_tmp=$(mktemp -d)
# The test's program meets only what the test starts, never the user's own session: not their display,
# sound server or session bus.
unset WAYLAND_DISPLAY PULSE_SERVER PULSE_RUNTIME_PATH PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
# The processes to stop when the test ends, and when each began.
e2e_pids=()
e2e_pid_starts=()
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$e2e_dir/window_places.sh"

# Prints when process $1 began, in clock ticks since the machine started; fails once it is gone.
pid_start() {
    local stat fields
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    # The fields after the program's name, which may itself hold spaces; the start is the 22nd field.
    read -ra fields <<<"${stat##*) }"
    echo "${fields[19]}"
}

# Has the processes $@ stopped when the test ends.
track_pids() {
    local pid
    for pid; do
        e2e_pids+=("$pid")
        e2e_pid_starts+=("$(pid_start "$pid")")
    done
}

e2e_cleanup() {
    local i pid stopped=()
    for i in "${!e2e_pids[@]}"; do
        pid=${e2e_pids[i]}
        # A process that has ended may have left its number to a process of another test, and a busy
        # machine hands numbers out again within a minute or two: only the one that began then is stopped.
        if [ -n "${e2e_pid_starts[i]}" ] && [ "$(pid_start "$pid")" = "${e2e_pid_starts[i]}" ]; then
            kill "$pid" 2>/dev/null
            stopped+=("$pid")
        fi
    done
    # One that has not ended 10 s after SIGTERM is killed: a process stuck on its way out must not keep
    # the test from ending, and the failure it caused has been said already.
    for pid in "${stopped[@]}"; do
        wait_exit "$pid" 10 2>/dev/null
        if [ $? -eq 124 ]; then
            echo "process $pid did not end on SIGTERM within 10 s; killed" >&2
            kill -KILL "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
        fi
    done
    # E2E_KEEP=1 keeps the test's folder (recordings, logs) for a look after a failure.
    if [ "${E2E_KEEP:-0}" = 1 ]; then
        echo "the test's folder is kept: $e2e_tmp" >&2
    else
        rm -rf "$e2e_tmp"
    fi
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$e2e_tmp/stderr" ]; then
        echo "the program's standard error ended with:" >&2
        tail -20 "$e2e_tmp/stderr" >&2
    fi
    # A lost X server explains many failures at once, so say so.
    if [ -n "${xvfb_pid:-}" ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "the test's X server has ended; its log:" >&2
        tail -20 "$e2e_tmp/xvfb.log" >&2
    fi
    exit 1
}

# Starts Xvfb on a free display and points DISPLAY at it. Servers of tests that run side by side start one
# after the other: while one is still choosing its display, another one's choice could take its socket
# away. The server never resets when its last client leaves, so the next program finds it as it was.
start_xvfb() {
    local size=${1:-1024x768x24} i attempt
    exec {xvfb_lock}>"${TMPDIR:-/tmp}/taktowik-xvfb-$(id -u).lock"
    flock -w 60 "$xvfb_lock"
    : >"$e2e_tmp/xvfb.log"
    for attempt in 1 2 3; do
        # The server must not keep the lock: it would hold it for as long as it runs.
        Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$e2e_tmp/display" 2>>"$e2e_tmp/xvfb.log" \
            {xvfb_lock}>&- &
        xvfb_pid=$!
        track_pids "$xvfb_pid"
        for i in $(seq 100); do
            [ -s "$e2e_tmp/display" ] && break
            sleep 0.1
        done
        export DISPLAY=":$(head -n1 "$e2e_tmp/display")"
        # The display answers before the next server may choose.
        for i in $(seq 100); do
            xdpyinfo >/dev/null 2>&1 && break 2
            sleep 0.1
        done
        # Once, beside other tests, a server that was running and had named its display did not answer
        # there for 10 s; what the tests are about begins only once a server answers, so another one is
        # started, and what was seen of this one is kept in the log.
        echo "no answer on display '$DISPLAY' (server $attempt, $(kill -0 "$xvfb_pid" 2>/dev/null && echo running || echo ended);" \
            "socket: $(ls -l "/tmp/.X11-unix/X${DISPLAY#:}" 2>&1))" | tee -a "$e2e_tmp/xvfb.log" >&2
        kill -KILL "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    done
    exec {xvfb_lock}>&-
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start: $(cat "$e2e_tmp/xvfb.log")"
    export XDG_RUNTIME_DIR="$e2e_tmp"
}

# Starts a headless Weston, a Wayland compositor of the test's own with its desktop shell, and points
# WAYLAND_DISPLAY at it; sets weston_pid. The program then finds no X server: DISPLAY is unset.
# With "x11", Weston shows its screen in a window on the test's X server instead (start_xvfb first), so
# that xdotool's pointer reaches the windows on it, and lets weston-screenshooter take screenshots;
# DISPLAY stays for the tools, and a program started on that Weston needs it unset.
start_weston() {
    local i options=(--backend=headless-backend.so)
    [ "${1:-}" = x11 ] && options=(--backend=x11-backend.so --debug)
    export XDG_RUNTIME_DIR="$e2e_tmp" WAYLAND_DISPLAY="taktowik-test-$$"
    [ "${1:-}" = x11 ] || unset DISPLAY
    weston "${options[@]}" --use-pixman --width=1024 --height=768 --socket="$WAYLAND_DISPLAY" \
        --idle-time=0 --log="$e2e_tmp/weston.log" >/dev/null 2>&1 &
    weston_pid=$!
    track_pids "$weston_pid"
    for i in $(seq 200); do
        [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && grep -q "desktop-shell" "$e2e_tmp/weston.log" 2>/dev/null \
            && return 0
        kill -0 "$weston_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "Weston did not start: $(tail -5 "$e2e_tmp/weston.log" 2>/dev/null)"
}

# Starts the window manager $1 (openbox or xfwm4) on the test's X server, without a session manager,
# and returns once it manages windows; sets wm_pid. xfwm4 reads its settings through Xfconf and ends at
# once without it, so it gets a D-Bus session of its own, and a home in the test's folder for Xfconf to
# keep them in; openbox needs neither.
start_wm() {
    local i
    case $1 in
    openbox) openbox --sm-disable >"$e2e_tmp/wm.log" 2>&1 & ;;
    xfwm4)
        local home="$e2e_tmp/wm-home"
        mkdir -p "$home"
        HOME="$home" XDG_CONFIG_HOME="$home/.config" dbus-daemon --session --fork --print-address=1 --print-pid=1 \
            >"$e2e_tmp/wm-bus" 2>>"$e2e_tmp/wm.log" || fail "no D-Bus session bus for xfwm4"
        track_pids "$(sed -n 2p "$e2e_tmp/wm-bus")"
        HOME="$home" XDG_CONFIG_HOME="$home/.config" DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p "$e2e_tmp/wm-bus")" \
            NO_AT_BRIDGE=1 xfwm4 --sm-client-disable --compositor=off >>"$e2e_tmp/wm.log" 2>&1 &
        ;;
    *) fail "no such window manager: $1" ;;
    esac
    wm_pid=$!
    track_pids "$wm_pid"
    # A busy machine has kept xfwm4 from managing windows for over 20 s; two minutes, unless it ends.
    for i in $(seq 1200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "the window manager $1 did not start: $(tail -5 "$e2e_tmp/wm.log")"
}

# Ends process $1, which the test started, and waits for it.
stop_process() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# Starts a PulseAudio server of the test's own with a null sink at 48 kHz, the default output, whose
# monitor can be recorded. Given a folder, the server keeps its socket there, out of the clients' sight,
# until reveal_pulse moves it to where they look; the test's own commands reach it meanwhile with
# PULSE_RUNTIME_PATH set to that folder.
start_pulse() {
    local i aside=${1:-}
    export HOME="$e2e_tmp/home"
    mkdir -p "$HOME"
    env ${aside:+PULSE_RUNTIME_PATH="$aside"} \
        pulseaudio -D -n --exit-idle-time=-1 --log-target=file:"$e2e_tmp/pulse.log" \
        -L "module-null-sink sink_name=null rate=48000 channels=2" -L module-native-protocol-unix \
        2>>"$e2e_tmp/pulse.log" || fail "PulseAudio did not start: $(tail -5 "$e2e_tmp/pulse.log")"
    for i in $(seq 100); do
        env ${aside:+PULSE_RUNTIME_PATH="$aside"} pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    env ${aside:+PULSE_RUNTIME_PATH="$aside"} pactl info >/dev/null 2>&1 || fail "PulseAudio does not answer"
    pulse_runtime=${aside:-$XDG_RUNTIME_DIR/pulse}
    pulse_pid=$(cat "$pulse_runtime/pid")
    track_pids "$pulse_pid"
}

# Starts a PipeWire session of the test's own: its D-Bus session bus (once), pipewire, wireplumber and
# pipewire-pulse, in the test's folder with a home and configuration of their own, so that the program
# finds pipewire-pulse where it looks for a PulseAudio server. The graph runs at 48 kHz from a null sink
# that is its clock, and the default sink is a pipe tunnel that writes every block it plays into the FIFO
# $pipewire_fifo, which timed_recorder records exactly. Given a folder, pipewire and pipewire-pulse keep
# their sockets there until reveal_sound_server moves them to where the clients look, as start_pulse does:
# a program may also reach PipeWire through its own protocol (SDL does).
start_pipewire() {
    local i aside=${1:-}
    pipewire_sessions=$((${pipewire_sessions:-0} + 1))
    local dir="$e2e_tmp/pipewire-$pipewire_sessions"
    mkdir -p "$dir"
    export XDG_RUNTIME_DIR="$e2e_tmp" HOME="$e2e_tmp/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state" XDG_DATA_HOME="$HOME/.local/share"
    mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
    no_pulse_autospawn
    if [ -z "${pipewire_bus_pid:-}" ]; then
        dbus-daemon --session --nofork --nopidfile --address="unix:path=$e2e_tmp/bus" 2>"$e2e_tmp/dbus.log" &
        pipewire_bus_pid=$!
        track_pids "$pipewire_bus_pid"
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$e2e_tmp/bus"
        for i in $(seq 100); do
            [ -S "$e2e_tmp/bus" ] && break
            sleep 0.05
        done
    fi
    pipewire_fifo="$dir/sink.fifo"
    mkfifo "$pipewire_fifo" || fail "could not make the sink's FIFO"
    # The null sink drives the graph at the system clock's pace (the highest priority.driver); the tunnel
    # is the default sink (the highest priority.session) and is run in every cycle, listened to or not.
    # The graph's block stays 1024 frames: a change of block size, as streams come and go, would shift
    # the sink's schedule, which the recorder would take for a lost block.
    cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/taktowik-test.conf" <<EOF
context.properties = { default.clock.rate = 48000  default.clock.allowed-rates = [ 48000 ]
                       default.clock.quantum = 1024  default.clock.min-quantum = 1024  default.clock.max-quantum = 1024 }
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink  node.name = clock  media.class = Audio/Sink
               audio.rate = 48000  audio.channels = 2  audio.position = [ FL FR ]  object.linger = true
               node.pause-on-idle = false  priority.session = 100  priority.driver = 30000 } }
]
context.modules = [
    { name = libpipewire-module-pipe-tunnel
      args = { tunnel.mode = sink  pipe.filename = "$pipewire_fifo"
               audio.format = S16LE  audio.rate = 48000  audio.channels = 2  audio.position = [ FL FR ]
               stream.props = { node.name = recorded  node.description = "Recorded output"  media.class = Audio/Sink
                                priority.session = 3000  node.always-process = true  node.pause-on-idle = false } } }
]
EOF
    # pipewire-pulse gives up when the folder for its socket appears between its look for it and its
    # making of it, as a client asking meanwhile makes it: the folder is there before either starts.
    mkdir -p -m 700 "${aside:-$XDG_RUNTIME_DIR/pulse}"
    pipewire_runtime=${aside:-$XDG_RUNTIME_DIR}
    PIPEWIRE_RUNTIME_DIR="$pipewire_runtime" pipewire >"$dir/pipewire.log" 2>&1 &
    pipewire_pids=($!)
    for i in $(seq 100); do
        [ -S "$pipewire_runtime/pipewire-0" ] && PIPEWIRE_RUNTIME_DIR="$pipewire_runtime" pw-cli info 0 >/dev/null 2>&1 && break
        sleep 0.1
    done
    PIPEWIRE_RUNTIME_DIR="$pipewire_runtime" wireplumber >"$dir/wireplumber.log" 2>&1 &
    pipewire_pids+=($!)
    PIPEWIRE_RUNTIME_DIR="$pipewire_runtime" env ${aside:+PULSE_RUNTIME_PATH="$aside"} pipewire-pulse \
        >"$dir/pipewire-pulse.log" 2>&1 &
    pipewire_pids+=($!)
    track_pids "${pipewire_pids[@]}"
    # Answering is not enough: the tunnel must be the default sink before the program's stream arrives.
    # On a busy machine 20 s once ran out.
    local deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
        [ "$(env ${aside:+PULSE_RUNTIME_PATH="$aside"} pactl get-default-sink 2>/dev/null)" = recorded ] && break
        sleep 0.1
    done
    [ "$(env ${aside:+PULSE_RUNTIME_PATH="$aside"} pactl get-default-sink 2>/dev/null)" = recorded ] ||
        fail "PipeWire did not start with its recorded sink as the default (sinks:" \
            "$(env ${aside:+PULSE_RUNTIME_PATH="$aside"} pactl list short sinks 2>&1 | tr '\n' ' ')): $(tail -n 5 "$dir"/*.log)"
    pulse_runtime=${aside:-$XDG_RUNTIME_DIR/pulse}
    # The reader must not fall behind the sink on a busy machine: real-time priority where allowed.
    timed_recorder=(python3 "$e2e_dir/pipe_record.py" "$pipewire_fifo")
    chrt -f 50 true 2>/dev/null && timed_recorder=(chrt -f 50 "${timed_recorder[@]}")
}

# Lets every client find the sound server that start_sound_server started aside. PipeWire's socket is
# linked, not moved: pipewire-pulse opens a connection of its own to PipeWire, where it was started to look,
# for every client that comes, and refuses the client when that fails.
reveal_sound_server() {
    reveal_pulse
    if [ "$sound_server" = pipewire ] && [ "$pipewire_runtime" != "$XDG_RUNTIME_DIR" ]; then
        ln -f "$pipewire_runtime/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0" || fail "could not link PipeWire's socket"
        pipewire_runtime=$XDG_RUNTIME_DIR
    fi
}

# Kills the PipeWire session that start_pipewire started, as a crash of the sound server would: its
# clients lose their connection without a word. wireplumber would outlive the server, so it ends too.
# Returns once every one of them is gone and collected, the bus staying up for the next session.
kill_pipewire() {
    kill -KILL "${pipewire_pids[@]}" 2>/dev/null
    local pid
    for pid in "${pipewire_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    pipewire_pids=()
}

# The sound server a test runs on, pulseaudio (the default) or pipewire, from TAKTOWIK_SOUND_SERVER: the
# steps below start and kill the one chosen, and set timed_recorder to a command that records its
# default sink exactly into the WAVE file given as its last argument and writes its .start file (see
# timed_record.py).
sound_server=${TAKTOWIK_SOUND_SERVER:-pulseaudio}
case "$sound_server" in
pulseaudio | pipewire) ;;
*) fail "unknown sound server $sound_server (pulseaudio or pipewire)" ;;
esac

# Starts the chosen sound server; given a folder, with its socket kept there (see start_pulse).
start_sound_server() {
    if [ "$sound_server" = pipewire ]; then
        start_pipewire "$@"
    else
        start_pulse "$@"
        timed_recorder=(python3 "$e2e_dir/timed_record.py")
    fi
}

# Kills the chosen sound server as a crash would.
kill_sound_server() {
    if [ "$sound_server" = pipewire ]; then
        kill_pipewire
    else
        kill_pulse
    fi
}

# Lets every client find the server that start_pulse started aside, by moving its socket to where they
# look, over the one that a server killed before it left behind.
reveal_pulse() {
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    mv -f "$pulse_runtime/native" "$XDG_RUNTIME_DIR/pulse/native" || fail "could not move the sound server's socket"
    pulse_runtime=$XDG_RUNTIME_DIR/pulse
}

# Kills the PulseAudio server that start_pulse started, as a crash would: its clients lose their
# connection without a word. Returns once it is gone, and removes its pid file, so that a new server can
# start at once: while the file names a process not yet collected, a new server believes it is running.
kill_pulse() {
    kill -KILL "$pulse_pid" 2>/dev/null
    local i
    # A daemon's parent is the system's first process, which may be slow to collect it: a process that
    # is dead but not yet collected (Z) is gone all the same.
    for i in $(seq 50); do
        [[ "$(process_state "$pulse_pid")" =~ ^Z?$ ]] && break
        sleep 0.1
    done
    [[ "$(process_state "$pulse_pid")" =~ ^Z?$ ]] || fail "the sound server $pulse_pid did not die"
    rm -f "$pulse_runtime/pid"
}

# Prints the state of process $1 as the kernel gives it (R running, S sleeping, Z dead but not yet
# collected, ...), or nothing once the process is gone.
process_state() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    echo "${stat%% *}"
}

# Keeps the program from starting a sound server of its own when it finds none (libpulse does so for a
# user on a system that asks for it), so that it finds no server but the ones the test starts.
no_pulse_autospawn() {
    printf 'autospawn = no\n' >"$e2e_tmp/client.conf"
    export PULSE_CLIENTCONFIG="$e2e_tmp/client.conf"
    unset PULSE_SERVER
}

# Fails unless the program's window is the only visible top-level window: an error box would be another.
# $1 says when, for the message.
only_program_window() {
    local w titles=()
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        titles+=("$(xdotool getwindowname "$w")")
    done
    [ "${titles[*]}" = TAKTOWIK ] || fail "$1: the visible windows are: ${titles[*]}"
}

# Succeeds, and shows the report, if the file $1, the program's standard error, holds a report of a
# crash or a sanitizer's finding.
has_crash_report() {
    grep -qiE "sanitizer|runtime error|terminate called|abort|segmentation fault|double free|corrupted" "$1" || return 1
    cat "$1" >&2
}

# Fails if the file $1, the program's standard error, holds a report of a crash or a sanitizer's finding.
no_crash_report() {
    ! has_crash_report "$1" || fail "the program reported an error"
}

# Prints the wall clock in seconds, with six decimals whatever the locale's decimal mark.
now() {
    local t=$EPOCHREALTIME
    echo "${t/,/.}"
}

# Prints the sum of the times or durations in seconds $1 and $2, such as a time from now() and an offset.
add_seconds() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a + b }'
}

# Prints $1 - $2 in seconds, with three decimals.
seconds_between() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'
}

# Succeeds while the wall clock has not yet reached $1 (a time from now()).
still_before() {
    awk -v target="$1" -v now="$(now)" 'BEGIN { exit !(now < target) }'
}

# Sleeps until the wall clock reaches $1 (a time from now()).
sleep_until() {
    sleep "$(awk -v target="$1" -v now="$(now)" 'BEGIN { d = target - now; printf "%.3f\n", (d > 0 ? d : 0) }')"
}

# Stops the PulseAudio server that start_pulse started.
stop_pulse() {
    kill "$pulse_pid" 2>/dev/null
    local i
    for i in $(seq 50); do
        kill -0 "$pulse_pid" 2>/dev/null || return 0
        sleep 0.1
    done
}

# Records the null sink's monitor into the WAVE file $1 in the background; sets record_pid. Returns
# once the recording has really begun. Further arguments name a recorder to run in place of parecord,
# which is given the file as its last argument.
start_recording() {
    local file=$1 i
    shift
    if (($# > 0)); then
        "$@" "$file" &
    else
        parecord -d null.monitor --file-format=wav --rate=48000 --channels=2 --format=s16le "$file" &
    fi
    record_pid=$!
    track_pids "$record_pid"
    for i in $(seq 100); do
        (($(stat -c %s "$file" 2>/dev/null || echo 0) > 20000)) && return 0
        sleep 0.05
    done
    fail "the recording did not begin"
}

# Starts the program (the command and arguments given), its standard error kept in $e2e_tmp/stderr,
# and waits up to 20 s for its window TAKTOWIK to show; sets app to its process id and id to its window.
# Returns 1 when no window shows.
launch_program() {
    "$@" 2>"$e2e_tmp/stderr" &
    app=$!
    track_pids "$app"
    id=$(wait_window TAKTOWIK 20)
}

stop_recording() {
    kill -INT "$record_pid" 2>/dev/null
    wait "$record_pid" 2>/dev/null
}

# Clicks the left mouse button at a point of window $1 (client coordinates $2, $3).
click_in_window() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + $2)) $((Y + $3)) sleep 0.1 click 1
}

# Clicks the START/STOP button of the program's window $id.
click_button() {
    click_in_window "$id" "$button_x" "$button_y"
}

# Prints the look of the START/STOP button of the program's window $id, the colour of a pixel of its face
# (#rrggbb), read with the window tool $xwindow: green in the START look, red (#f.....) in the STOP look.
look() {
    "$xwindow" pixel "$id" "$button_face_x" "$button_face_y"
}

# Prints the id of the visible window titled exactly $1, waiting up to $2 seconds for it; with a third
# argument "any", of the window whether it is visible or not.
wait_window() {
    local title=$1 deadline=$((SECONDS + ${2:-10})) id visible=--onlyvisible
    [ "${3:-}" = any ] && visible=
    while ((SECONDS < deadline)); do
        id=$(xdotool search $visible --name "^${title}\$" 2>/dev/null | head -n1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Prints the id of a window titled exactly $1, visible or not, whose property $2 (as xprop shows it)
# matches the pattern $3, waiting up to 20 s. Qt names a window before it sets the window's state, and
# gives a hidden window of its own the same name.
wait_window_where() {
    local deadline=$((SECONDS + 20)) w
    while ((SECONDS < deadline)); do
        for w in $(xdotool search --name "^${1}\$" 2>/dev/null); do
            if xprop -id "$w" "$2" 2>/dev/null | grep -q "$3"; then
                echo "$w"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Asks the program's window $id to close, with the window tool $1, and fails unless the program $app
# then ends within 5 s with exit code 0; $2 names the program in the message.
close_program() {
    "$1" close "$id" || fail "could not ask the window to close"
    wait_exit "$app" 5
    local rc=$?
    [ "$rc" -eq 0 ] || fail "${2:-the program} ended with $rc"
}

# Waits up to $2 seconds for process $1 to end and returns its exit code (124 if it did not end).
wait_exit() {
    local pid=$1 deadline=$((SECONDS + ${2:-5}))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && return 124
    wait "$pid"
}
