#!/usr/bin/env bash
# hostshifter in graphical operation as a user meets it: the real program as root on a private
# Xvfb display with openbox, in private mount and network namespaces where a veth pair carries
# 192.0.2.10 and 198.51.100.7 and the far end, in a namespace of its own, runs the python UDP peer
# and IOChannel client. xdotool types and clicks, wmctrl closes windows, ss watches port 1622, and
# tesseract reads the window and its boxes. Each CASE is one ctest test: window, wizard and
# passcode; migrate (a whole copy to an external storage on the live backend) and cancel (copies
# cancelled, one of them with its folder made unremovable).
# usage: hostshifter_gui_test.sh CASE HOSTSHIFTER ZRAGENT_TESTING_LIBRARY
set -euo pipefail
for tool in wmctrl ss; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
case_name=$1
hs=$2
GUI_AGENT=$hs
. "$(cd "$(dirname "$0")" && pwd)/gui_session.sh" "$@"
root=$(cd "$_gui_here/../../.." && pwd)
peers=$root/testsupport/peers
# The program links no scenario backend: the tests' library goes in beside it (after the
# sanitizer runtimes the program was built with, which must come first).
zlv_preload "$work/preload" "$3"
hs_preload="$(ldd "$hs" | awk '/lib(a|t|ub)san\.so/ { print $3 }' | tr '\n' ' ')$ZLV_PRELOAD"
GUI_PRELOAD=$hs_preload
# The wizard's migration-agent session answers from an empty scenario.
echo '{}' >"$work/scenario.json"
export ZLV_ZRAGENT_BACKEND=scenario:$work/scenario.json

fail() {
    echo "FAIL ($case_name): $*" >&2
    for f in "$work"/out "$work"/err "$work"/peer.out "$work"/ocr.txt; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
    done
    [ -f "$log" ] && { echo "--- trace log (end)" >&2; tail -n 60 "$log" >&2; }
    [ -n "${ZLV_KEEP:-}" ] && cp "$work"/*.png "$work"/*.tsv "$ZLV_KEEP"/ 2>/dev/null

    exit 1
}

# --- the network: this side 192.0.2.10 and 198.51.100.7, the far side in its own namespace ----
unshare -n sleep 600 &
far=$!
zlv_on_exit kill "$far"
far_ready() { [ "$(readlink "/proc/$far/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }
tries=100
until far_ready; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "FAIL ($case_name): no far namespace" >&2; exit 1; }
    sleep 0.05
done
ip link add zr-near type veth peer name zr-far
ip link set zr-far netns "$far"
ip addr add 192.0.2.10/24 dev zr-near
ip addr add 198.51.100.7/24 dev zr-near
ip link set zr-near up
in_far() { nsenter -t "$far" -n "$@"; }
in_far ip link set lo up
in_far ip addr add 192.0.2.20/24 dev zr-far
in_far ip link set zr-far up

# --- helpers ---------------------------------------------------------------------------------
listening() { [ -n "$(ss -ltnH 'sport = :1622')" ]; }
not_listening() { ! listening; }

# The main window, listening.
start_main_window() {
    start_agent -g "$@"
    wait_until 60 window_count_is 1 || fail "no main window"
    main=$(windows)
    wait_until 30 listening || fail "1622 is not listened on"
}

# Text on a picture of the main window as tesseract reads it, in $work/ocr.txt.
read_picture() { # PNG [SCALE]
    # Grey text on a dark ground reads best enlarged and inverted.
    convert "$1" -resize "${2:-200}%" -colorspace gray -negate "$work/ocr.png" || return 1
    OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/ocr.png" "$work/ocr" >/dev/null 2>&1 || return 1
    tr -s ' \n' ' ' <"$work/ocr.txt" >"$work/ocr.flat"
    if [ -n "${ZLV_KEEP:-}" ]; then cp "$1" "$ZLV_KEEP/shot-$SECONDS.png"; cp "$work/ocr.flat" "$ZLV_KEEP/ocr-$SECONDS.txt"; fi
}
read_window() { # [WINDOW]
    timeout 20 import -window "${1:-$main}" "$work/shot.png" 2>/dev/null && read_picture "$work/shot.png"
}
shows() { read_window && grep -qF -- "$1" "$work/ocr.flat"; }
# TEXT on WINDOW, matched loosely: case, spaces and punctuation aside (tesseract misreads them).
squeeze() { tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]'; }
shows_loosely() { # TEXT [WINDOW]
    read_window "${2:-}" && grep -qF -- "$(printf %s "$1" | squeeze)" <(squeeze <"$work/ocr.flat")
}

# A state that lasts only a while: pictures of the main window are taken every half second (the
# first 60) until the trace log holds TEXT and read afterwards, since reading one takes seconds on a
# loaded machine. SECONDS count from the trace log's last growth: work that goes on, however slowly
# on a loaded machine, is waited for; work that stopped is not.
photograph_until() { # TEXT SECONDS
    local n=100 size last=-1 deadline
    rm -f "$work"/seq-*.png
    until logged "$1"; do
        size=$(stat -c %s "$log" 2>/dev/null || echo 0)
        if [ "$size" != "$last" ]; then
            last=$size
            deadline=$((SECONDS + $2))
        fi
        [ "$SECONDS" -lt "$deadline" ] || break
        if [ "$n" -lt 160 ]; then
            timeout 20 import -window "$main" "$work/seq-$n.png" 2>/dev/null || true
            n=$((n + 1))
        fi
        sleep 0.5
    done
}
# Small state texts are misread now and then: each picture is read at two sizes.
photographed() { # TEXT
    local picture scale
    for picture in "$work"/seq-*.png; do
        for scale in 200 300; do
            [ -f "$picture" ] && read_picture "$picture" "$scale" && grep -qF -- "$1" "$work/ocr.flat" && return 0
        done
    done
    return 1
}

# A second start meets the running instance: its box, Return, exit 0.
expect_already_open() { # ARGS...
    env LD_PRELOAD="$hs_preload" "$hs" "$@" >"$work/second.out" 2>"$work/second.err" </dev/null &
    local second=$!
    wait_until 60 window_count_is 2 || fail "$*: no box"
    local box
    box=$(windows | grep -vx "$main" | head -n 1)
    shows_box() { timeout 20 import -window "$box" "$work/box.png" 2>/dev/null &&
                  OMP_THREAD_LIMIT=1 timeout 30 tesseract "$work/box.png" "$work/box" >/dev/null 2>&1 &&
                  grep -qF "is already open." "$work/box.txt"; }
    wait_until 20 shows_box || fail "$*: the box does not say 'already open'"
    xdotool windowfocus --sync "$box" key Return
    wait_exit "$second"
    [ "$rc" = 0 ] || fail "$*: exit $rc"
    listening || fail "$*: the first instance stopped listening"
}

# Where tesseract finds TEXT in IMAGE, in pixels of IMAGE divided by SCALE: the middle of the first
# word, at its first place of two words, at its last place of one (the buttons stand below the texts).
find_text() { # TEXT IMAGE SCALE
    local base=${2%.png}
    OMP_THREAD_LIMIT=1 timeout 30 tesseract "$2" "$base" tsv >/dev/null 2>&1 || return 1
    awk -F'\t' -v first="${1%% *}" -v second="${1#* }" -v scale="$3" '
        NR > 1 && $12 != "" {
            gsub(/[^A-Za-z0-9]/, "", $12)
            x = int(($7 + $9 / 2) / scale); y = int(($8 + $10 / 2) / scale)
            if (second != first && prev == first && $12 == second && line == $3 "." $4 "." $5) { print px, py; exit }
            if (second == first && $12 == first) found = x " " y
            prev = $12; line = $3 "." $4 "." $5; px = x; py = y
        }
        END { if (found != "") print found }' "$base.tsv"
}

# Clicks TEXT on the main window (or WINDOW) where tesseract finds it, on the shot as it is or, for
# a default button it misses there, enlarged and inverted.
click_text() { # TEXT [WINDOW]
    local window=${2:-$main} at
    timeout 20 import -window "$window" "$work/click.png" 2>/dev/null || return 1
    at=$(find_text "$1" "$work/click.png" 1)
    if [ -z "$at" ]; then
        convert "$work/click.png" -resize 200% -colorspace gray -negate "$work/click2.png" || return 1
        at=$(find_text "$1" "$work/click2.png" 2)
    fi
    [ -n "$at" ] || return 1
    # shellcheck disable=SC2086
    xdotool mousemove --window "$window" $at click 1
}

# --- a migration to an external storage on the live backend ---------------------------------
# A loop disk, the only disk the agent sees, goes as data disks into "NAME.zmigrated" on an ext4
# file loop-mounted at $storage as an external drive that already holds the user's files; the
# storage's own files as they were are in $work/storage.before.
prepare_migration() {
    disks=$work/disks
    mkdir -p "$disks"
    zlv_tmpfs "$disks" size=1200m,mode=0755
    for p in 1 2; do
        mkdir -p "$disks/tree$p/sub"
        echo "partition $p" >"$disks/tree$p/hello"
        ln -s hello "$disks/tree$p/link"
        head -c $((p * 20000000)) /dev/urandom >"$disks/tree$p/big"
        for i in $(seq 12); do head -c $((i * 7000 + p)) /dev/urandom >"$disks/tree$p/sub/f$i"; done
    done
    truncate -s 256M "$disks/source.img"
    sfdisk -q "$disks/source.img" <<<$'label: dos\nstart=2048, size=204800, type=83\ntype=83' >/dev/null
    zlv_loop_device "$disks/source.img" 256M
    source_disk=$ZLV_LOOP
    partx -a "$source_disk"
    zlv_on_exit partx -d "$source_disk"
    for p in 1 2; do
        zlv_wait_for_file "${source_disk}p$p" 20 || fail "no partition $p on $source_disk"
        mkfs.ext4 -q -F -b 4096 -d "$disks/tree$p" "${source_disk}p$p"
    done

    unmount_other_drives
    storage=/run/media/root/Backup
    mount_drive "$disks/storage.img" 1G "$storage"
    echo "remember the milk" >"$storage/notes.txt"
    mkdir "$storage/Photos"
    head -c 300000 /dev/urandom >"$storage/Photos/cat.jpg"
    head -c 5000 /dev/urandom >"$storage/Photos/dog.jpg"
    storage_listing >"$work/storage.before"
    export ZLV_ZRAGENT_BACKEND=live ZLV_KESTRUNE_DISKS=$source_disk ZLV_ZRAGENT_JOURNAL=$work/journal.jsonl
}
# The storage's entries, modes, sizes and checksums, the migrated folders aside.
storage_listing() {
    (cd "$storage" && find . -name '*.zmigrated' -prune -o -printf '%y %m %s %p\n' | sort &&
        find . -name '*.zmigrated' -prune -o -type f -print0 | sort -z | xargs -0r md5sum)
}

# From the main window through the introduction page and the data-disks question to the
# destination page, the storage selected.
to_destination() {
    wait_until 60 click_text "Use External" || fail "no button to use external storage"
    wait_until 30 logged "Main window closed, reason: 1" || fail "wizard not started"
    wait_until 60 shows_loosely "Connecting External Storage" || fail "no introduction page: $(cat "$work/ocr.flat")"
    wait_until 60 click_text "Continue" || fail "no Continue on the introduction page"
    # The agent's own server describes this computer; a disk without a system goes as data disks.
    wait_until 120 window_count_is 2 || fail "no question about data disks"
    box=$(windows | grep -vx "$main" | head -n 1)
    wait_until 60 shows_loosely "as Zolvane virtual data disks" "$box" || fail "not the data-disks question: $(cat "$work/ocr.flat")"
    wait_until 60 click_text "Continue" "$box" || fail "no Continue on the question"
    wait_until 30 window_count_is 1 || fail "the question stays"
    on_destination_page
}
on_destination_page() {
    wait_until 120 shows_loosely "Select Name and Location" || fail "no destination page: $(cat "$work/ocr.flat")"
    # The drive is offered and, as the folder with the most room, selected.
    shows_loosely "Backup" || wait_until 60 shows_loosely "Backup" || fail "the storage is not selected: $(cat "$work/ocr.flat")"
}

# The name field lies between its label and the location's.
name_field() {
    timeout 20 import -window "$main" "$work/dest.png" 2>/dev/null || return 1
    local name place
    name=$(find_text "Machine Name" "$work/dest.png" 1) && [ -n "$name" ] || return 1
    place=$(find_text "Machine Location" "$work/dest.png" 1) && [ -n "$place" ] || return 1
    # shellcheck disable=SC2086
    set -- $name $place
    xdotool mousemove --window "$main" "$1" $((($2 + $4) / 2)) click 1
}

# NAME typed on the destination page, then Continue: the migration starts on its progress page.
# Its images' files open only when the test lets them ($work/NAME.open appears): the migration
# waits there for as long as the test takes, however fast the copy would be.
to_progress() { # NAME
    wait_until 60 name_field || fail "no name field: $(cat "$work/ocr.flat")"
    xdotool windowfocus --sync "$main" key ctrl+a type --delay 60 "$1"
    wait_until 60 shows "$1" || fail "the name is not typed: $(cat "$work/ocr.flat")"
    python3 "$root/testsupport/open_gate.py" "$storage" "/$1\\.zmigrated/[^/]+\$" "$work/$1.open" 600 \
        >"$work/$1.gate" 2>&1 &
    zlv_on_exit kill "$!"
    wait_until 30 grep -q '^ready' "$work/$1.gate" || fail "no gate on the storage: $(cat "$work/$1.gate")"
    committed() { logged "Selected VM name '$1'"; }
    for try in 1 2 3 4 5 6; do
        click_text "Continue" && wait_until 20 committed "$1" && break
    done
    committed "$1" || fail "Continue does not leave the destination page: $(cat "$work/ocr.flat")"
    logged "Selected destination path '$storage'" || fail "the destination is not $storage"
    wait_until 120 grep -q '^held ' "$work/$1.gate" || fail "the migration opened no image: $(cat "$work/$1.gate")"
    wait_until 60 progress_page || fail "no progress page with its stage: $(cat "$work/ocr.flat")"
}
# Its small texts are misread now and then: each picture is read at two sizes.
progress_page() {
    local scale
    timeout 20 import -window "$main" "$work/shot.png" 2>/dev/null || return 1
    for scale in 200 300; do
        read_picture "$work/shot.png" "$scale" && grep -qF "Transferring your PC" "$work/ocr.flat" &&
            grep -qE 'Transferring the data|Preparing to transfer' "$work/ocr.flat" && return 0
    done
    return 1
}

# Cancel on the progress page of the copy into NAME.zmigrated, Yes on the question (Return), then
# the copy may open its images and meets the cancel.
cancel_copy() { # NAME
    wait_until 60 click_text "Cancel" || fail "no Cancel on the progress page"
    wait_until 30 window_count_is 2 || fail "Cancel asks nothing"
    local box
    box=$(windows | grep -vx "$main" | head -n 1)
    wait_until 60 shows_loosely "Do you want to cancel the operation?" "$box" ||
        fail "not the cancel question: $(cat "$work/ocr.flat")"
    xdotool windowfocus --sync "$box" key Return
    wait_until 30 window_count_is 1 || fail "Return leaves the cancel question open"
    touch "$work/$1.open"
}

case $case_name in
window)
    start_main_window
    shows "192.0.2.10 (198.51.100.7)" || wait_until 10 shows "192.0.2.10 (198.51.100.7)" ||
        fail "address hint: $(cat "$work/ocr.flat")"
    expect_already_open -g
    # The crash handler's relaunch meets the open window: the report is made all the same.
    dump=$work/hostshifter.4242.lin.lcore
    echo core >"$dump"
    env LD_PRELOAD="$hs_preload" "$hs" -g --crash-report "$dump" >"$work/report.out" 2>"$work/report.err" </dev/null &
    report=$!
    zlv_on_exit kill_agent "$report"
    wait_until 60 logged "Crash dump file '$dump'" || fail "the report run made no report"
    kill_agent "$report" || true
    wait_exit "$report"
    listening || fail "the first instance stopped listening"
    wmctrl -c "$title"
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc after closing"
    not_listening || fail "1622 still listened on"
    logged "Main window closed, reason: 0" || fail "close not logged"
    ;;

wizard)
    start_main_window
    for round in 1 2; do
        wait_until 20 click_text "Use External" || fail "round $round: no button to use external storage"
        wait_until 30 logged_times "Main window closed, reason: 1" "$round" || fail "round $round: wizard not started"
        wait_until 30 not_listening || fail "round $round: 1622 still listened on with the wizard shown"
        wait_until 20 shows "Connecting External" || fail "round $round: no wizard page"
        click_text "GoBack" || click_text "Go Back" || fail "round $round: no Back button"
        wait_until 30 logged_times "Relocor wizard model finished with 100" "$round" || fail "round $round: Back did nothing"
        wait_until 30 listening || fail "round $round: no new server on 1622"
    done
    wait_until 20 click_text "Use External" || fail "no button to use external storage"
    wait_until 30 logged_times "Main window closed, reason: 1" 3 || fail "third wizard not started"
    wait_until 20 shows "Connecting External" || fail "no third wizard page"
    click_text "Cancel" || fail "no Cancel button"
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc after Cancel"
    logged "Relocor wizard model finished with 2" || fail "cancel not logged"
    ;;

passcode)
    start_main_window
    # Nobody offers a passcode: the time-out says so and warns about the networks.
    xdotool windowfocus --sync "$main" type --delay 60 123456
    # The state lasts the 15 s permit, which starts once the program has read the six digits.
    wait_until 60 logged "Passcode was permitted" || fail "the typed passcode was not permitted"
    photograph_until "Passcode permit timeout" 30
    photographed "Verifying" || fail "no verifying state: $(cat "$work/ocr.flat")"
    rm -f "$work"/seq-*.png
    wait_until 60 shows "Unable to use a passcode" || fail "no time-out state: $(cat "$work/ocr.flat")"
    shows "connected to different networks" || fail "no network warning"
    xdotool windowfocus --sync "$main" type 1
    wait_until 60 eval '! shows "Unable to use a passcode"' || fail "a digit does not return to the input"
    xdotool windowfocus --sync "$main" key BackSpace

    # A client offers 654321: a wrong code is invalid after the time-out, the right one pairs and
    # the client connects with the one-time key.
    # The client answers from its start on (the wrong code's permit must meet it), and stays until it
    # paired however long the test takes to read the window: the test's own waits bound it.
    in_far python3 "$peers/udp_peer.py" client --bind 0.0.0.0 --broadcast 192.0.2.255 --passcode 654321 \
        --until connect-me --timeout 900 >"$work/peer.out" 2>&1 &
    peer=$!
    zlv_on_exit kill "$peer"
    wait_until 60 grep -q '"ready"' "$work/peer.out" || fail "the client peer did not start"
    xdotool windowfocus --sync "$main" type --delay 60 111111
    wait_until 60 shows "Invalid passcode" || fail "no invalid state: $(cat "$work/ocr.flat")"
    xdotool windowfocus --sync "$main" type --delay 60 654321
    wait_until 40 grep -q '"connect-me"' "$work/peer.out" || fail "no pairing"
    wait "$peer" || true
    # The paired client logs in with the pairing's one-time key: a connection becomes the agent's
    # client by its login. It stays until the test has read the progress page: a loaded machine
    # reads the window slowly.
    in_far python3 - "$peers" "$work/client.leave" "$work/peer.out" >"$work/client.out" 2>&1 <<'PY' &
import json, os, sys, time
sys.path.insert(0, sys.argv[1])
from ioc_client import IocClient
connect = [json.loads(l) for l in open(sys.argv[3]) if '"connect-me"' in l][-1]
client = IocClient("192.0.2.10", 1622, tls=True, timeout=30)
client.connect()
status = client.login({"AuthType": "4", "PasscodeAuth1": connect["auth1"], "PasscodeAuth2": connect["auth2"]})
if status != "0x8000000":
    sys.exit("the pairing's key was refused: %s" % status)
print("connected", flush=True)
deadline = time.monotonic() + 600
while not os.path.exists(sys.argv[2]) and time.monotonic() < deadline:
    time.sleep(0.1)
client.close()
print("closed", flush=True)
PY
    client=$!
    zlv_on_exit kill "$client"
    wait_until 30 grep -q connected "$work/client.out" || fail "the client could not connect: $(cat "$work/client.out")"
    wait_until 60 shows "Please go to your Mac" || fail "no progress page: $(cat "$work/ocr.flat")"
    touch "$work/client.leave"
    wait "$client" || true
    wait_until 60 shows "Network" || fail "no waiting page after the client left"
    wmctrl -c "$title"
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc"
    ;;
migrate)
    # A whole migration: the image beside the untouched files of the storage.
    prepare_migration
    # The check texts the agent hands to the wizard's login, collected while the files exist.
    (while :; do
        for f in /tmp/\{*\}; do [ -s "$f" ] && { cat "$f"; echo; }; done
        sleep 0.05
    done >>"$work/checks" 2>/dev/null) &
    zlv_on_exit kill "$!"

    start_main_window
    to_destination
    to_progress Disk1
    logged 'Page "Transfer was completed successfully" - executing' && fail "the summary came while an image was held"
    touch "$work/Disk1.open"
    wait_until 300 logged 'Page "Transfer was completed successfully" - executing' || fail "the transfer does not end"
    wait_until 60 shows_loosely "Transfer was completed successfully" || fail "no summary page: $(cat "$work/ocr.flat")"

    wait_until 60 click_text "Done" || fail "no Done button"
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc after Done"
    not_listening || fail "1622 still listened on"

    # One image per disk, with the source's table and file systems, beside the untouched files.
    folder=$storage/Disk1.zmigrated
    mapfile -t images < <(find "$folder" -mindepth 1)
    [ "${#images[@]}" = 1 ] && [ -f "${images[0]}" ] || fail "the folder holds: ${images[*]}"
    image=${images[0]}
    table() { sfdisk -d "$1" | grep -v '^device:' | sed 's|^[^ ]* :|p :|'; }
    [ "$(table "$image")" = "$(table "$source_disk")" ] ||
        fail "tables differ: $(diff <(table "$source_disk") <(table "$image"))"
    mapfile -t parts < <(sfdisk -J "$image" | python3 -c '
import json, sys
for p in json.load(sys.stdin)["partitiontable"]["partitions"]:
    print(p["start"] * 512, p["size"] * 512)')
    [ "${#parts[@]}" = 2 ] || fail "partitions of the image: ${parts[*]}"
    for p in 1 2; do
        read -r offset size <<<"${parts[p - 1]}"
        loop=$(losetup -f --show -r -o "$offset" --sizelimit "$size" "$image")
        zlv_on_exit losetup -d "$loop"
        e2fsck -fn "$loop" >"$work/fsck$p" 2>&1 || fail "partition $p: $(cat "$work/fsck$p")"
        mkdir -p "$work/image$p"
        mount -o ro "$loop" "$work/image$p"
        zlv_on_exit umount "$work/image$p"
        diff -r --no-dereference --exclude=lost+found "$disks/tree$p" "$work/image$p" >&2 ||
            fail "partition $p differs from the source"
    done
    storage_listing >"$work/storage.after"
    diff "$work/storage.before" "$work/storage.after" >&2 || fail "the storage's own files changed"

    # The login's check texts stay out of the trace log and the journal.
    sort -u "$work/checks" | grep . >"$work/secrets" || fail "no check text seen"
    ! grep -qFf "$work/secrets" "$log" "$work/journal.jsonl" || fail "a check text in the log or the journal"
    ;;
cancel)
    # Cancel, then Yes, while the copy waits to open its image. With the storage as it is, the copy
    # goes and nothing more is said. With the copy's folder made unremovable meanwhile (chattr +i,
    # as a file system error or a read-only remount leaves it), a box and the trace log name the
    # folder left.
    prepare_migration
    start_main_window
    to_destination
    to_progress Disk1
    cancel_copy Disk1
    # Any box would come before the roll-back ends, and would hold it.
    wait_until 180 logged_times 'Page "Migration in Progress" - reverted' 1 || fail "the cancel does not end"
    window_count_is 1 || fail "a box after a cancel that removed its copy"
    logged "The destination '$storage/Disk1.zmigrated' was removed" || fail "the log does not say the copy went"
    [ ! -e "$storage/Disk1.zmigrated" ] || fail "the cancel left $(ls -lR "$storage/Disk1.zmigrated")"
    storage_listing | diff "$work/storage.before" - >&2 || fail "the storage's own files changed"

    folder=$storage/Stuck.zmigrated
    on_destination_page
    to_progress Stuck
    chattr +i "$folder"
    zlv_on_exit chattr -i "$folder"
    cancel_copy Stuck
    wait_until 180 window_count_is 2 || fail "no box after a cancel that left its copy"
    box=$(windows | grep -vx "$main" | head -n 1)
    wait_until 60 shows_loosely "may be left at the destination" "$box" || fail "not the box of a copy left: $(cat "$work/ocr.flat")"
    shows_loosely "is left in \"$folder\": delete it" "$box" || wait_until 30 shows_loosely "$folder" "$box" ||
        fail "the box does not name $folder: $(cat "$work/ocr.flat")"
    logged "Created data in '$folder' may be left on the storage" || fail "the agent's library does not name $folder"
    logged "The destination '$folder' may be left on the storage" || fail "the wizard's log does not name $folder"
    [ -s "$folder/Stuck-1.hdd" ] || fail "no copy left in $folder: $(ls -l "$folder")"
    xdotool windowfocus --sync "$box" key Return
    wait_until 60 logged_times 'Page "Migration in Progress" - reverted' 2 || fail "the second cancel does not end"
    wait_until 30 window_count_is 1 || fail "Return leaves the box open"
    storage_listing | diff "$work/storage.before" - >&2 || fail "the storage's own files changed"

    on_destination_page
    wait_until 60 click_text "Cancel" || fail "no Cancel on the destination page"
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc after Cancel"
    ;;
*)
    fail "unknown case"
    ;;
esac
# Typed digits are never logged.
! grep -qE '123456|654321|111111' "$log" || fail "a passcode in the log"
echo "ok"
