#!/usr/bin/env bash
# hostshifter's window without a mouse, on the external-storage road with loop disks: xdotool
# presses keys, the trace log says where the keyboard focus went ("Keyboard focus on"), pictures
# of the window show that the focus shows, and tesseract reads what the window and its boxes say.
# Each CASE is one ctest test:
#   walk        the main window's stops round and back, Space and Return on them, its help box over
#               the window; into the wizard and through the destination page: a folder dialog with
#               readable labels, a disk mounted meanwhile found by Refresh (the focus back on it
#               afterwards, and the log saying so), Customize, Continue refused on the disk turned read-only (Escape on
#               its box leaves the focus on Continue), Continue
#   port-held   port 1622 held by another program: the main window offers no passcode and says
#               why, the wizard names the port when Continue meets it
# usage: hostshifter_keys_test.sh CASE HOSTSHIFTER
set -euo pipefail
case_name=$1
GUI_AGENT=$2
. "$(cd "$(dirname "$0")" && pwd)/gui_session.sh" "$@"

listening() { [ -n "$(ss -ltnH 'sport = :1622')" ]; }

# --- the keyboard focus ----------------------------------------------------------------------
focus_moves() { grep -c "Keyboard focus on" "$log" || true; }
# The names the focus went to, in order; the last one; the Nth one.
focus_names() { grep -o "Keyboard focus on '[^']*'" "$log" | sed "s/^Keyboard focus on '\(.*\)'$/\1/"; }
focused() { focus_names | tail -n 1; }
focused_at() { focus_names | sed -n "${1}p"; }
same_picture() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1)" = 0 ]; }
picture_changed() { shot "$main" "$work/after.png" && ! same_picture "$work/before.png" "$work/after.png"; }
# KEY moves the focus to NAME, and the window's picture changes with it.
key_moves_focus_to() { # KEY NAME
    local before
    before=$(focus_moves)
    shot "$main" "$work/before.png" || fail "no picture of the window"
    xdotool key "$1"
    wait_until 20 eval '[ "$(focus_moves)" -gt '"$before"' ]' || fail "$1 moved no focus (expected on $2)"
    [ "$(focused)" = "$2" ] || fail "$1 put the focus on '$(focused)', not on '$2'"
    wait_until 20 picture_changed || fail "the focus on $2 does not show"
}
# Tab until the focus is on NAME, at most 8 times; the names passed on the way in $passed.
tab_to() { # NAME
    passed=()
    local before
    for _ in 1 2 3 4 5 6 7 8; do
        before=$(focus_moves)
        xdotool key Tab
        wait_until 20 eval '[ "$(focus_moves)" -gt '"$before"' ]' || fail "Tab moved no focus"
        passed+=("$(focused)")
        [ "$(focused)" = "$1" ] && return 0
    done
    fail "Tab never reached $1: ${passed[*]}"
}

# --- windows and boxes -----------------------------------------------------------------------
squeeze() { tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]'; }
reads() { # WINDOW TEXT...: tesseract reads every TEXT on the window, case, spaces and stops aside
    shot "$1" "$work/read.png" || return 1
    local seen text
    seen=$(ocr "$work/read.png" | squeeze)
    shift
    for text in "$@"; do
        [[ $seen == *"$(printf %s "$text" | squeeze)"* ]] || return 1
    done
}
other_window() { windows | grep -vx "$main" | head -n 1; }
named_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# WINDOW is transient for OWNER and stands over its middle.
belongs_to() { # WINDOW OWNER
    local transient geometry
    transient=$(xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')
    [ -n "$transient" ] && [ "$((transient))" = "$(($2))" ] ||
        fail "window $1 is transient for '${transient:-nothing}', not for the window $2"
    centre() {
        eval "$(xdotool getwindowgeometry --shell "$1")"
        echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
    }
    read -r x1 y1 <<<"$(centre "$1")"
    read -r x2 y2 <<<"$(centre "$2")"
    [ $(((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2))) -le 1600 ] ||
        fail "window $1 stands at $x1,$y1, not over the middle of its window ($x2,$y2)"
}

# A network for the main window to offer: an address on a link of its own.
add_network() {
    ip link add zr-near type veth peer name zr-far
    ip addr add 192.0.2.10/24 dev zr-near
    ip link set zr-near up
}

# After KEY a box shows over the main window, reads TEXT... and closes on Return.
key_shows_box() { # KEY SECONDS TEXT...
    xdotool key "$1"
    wait_until "$2" window_count_is 2 || fail "$1 shows no box (expected: $3)"
    local box
    box=$(other_window)
    shift 2
    wait_until 30 reads "$box" "$@" || fail "the box does not read '$*': $(cat "$work/ocr.txt")"
    belongs_to "$box" "$main"
    xdotool key Return
    wait_until 30 window_count_is 1 || fail "Return leaves the box '$1' open"
}

start_main_window() {
    start_agent -g
    wait_until 60 window_count_is 1 || fail "no main window"
    main=$(windows)
    xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
}

# The wizard's source disk: a small data disk without a system. No drive but it and the storage of
# the test: what other tests have mounted from their disks is not this computer's.
prepare_disks() {
    disks=$work/disks
    mkdir -p "$disks/tree"
    echo hello >"$disks/tree/hello"
    truncate -s 32M "$disks/source.img"
    sfdisk -q "$disks/source.img" <<<$'label: dos\nstart=2048, type=83' >/dev/null
    zlv_loop_device "$disks/source.img" 32M
    source_disk=$ZLV_LOOP
    partx -a "$source_disk"
    zlv_on_exit partx -d "$source_disk"
    zlv_wait_for_file "${source_disk}p1" 20 || fail "no partition on $source_disk"
    mkfs.ext4 -q -F -d "$disks/tree" "${source_disk}p1"
    unmount_other_drives
    export ZLV_ZRAGENT_BACKEND=live ZLV_KESTRUNE_DISKS=$source_disk
}

case $case_name in
walk)
    prepare_disks
    add_network
    start_main_window
    wait_until 30 listening || fail "1622 is not listened on"
    # The stops in reading order, round, and back; the passcode entry is one, the page is not.
    key_moves_focus_to Tab m_passcodeEdit
    key_moves_focus_to Tab m_pbUseExStorage
    key_moves_focus_to Tab mainWndHelpButton
    key_moves_focus_to Tab openOnStartupBox
    key_moves_focus_to Tab m_passcodeEdit
    key_moves_focus_to shift+Tab openOnStartupBox
    # Space ticks the box where the focus is.
    shot "$main" "$work/before.png"
    xdotool key space
    wait_until 20 picture_changed || fail "Space does not tick 'Open on startup'"
    [ "$(focused)" = openOnStartupBox ] || fail "Space moved the focus"
    # Return presses "?": no help is installed here, and the box that says so stands over the window.
    key_moves_focus_to shift+Tab mainWndHelpButton
    key_shows_box Return 30 "Unable to display help"

    key_moves_focus_to shift+Tab m_pbUseExStorage
    xdotool key space
    wait_until 30 logged "Main window closed, reason: 1" || fail "Space on 'Use External Storage' starts no wizard"
    wait_until 60 logged 'Page "Connecting External Storage" - executing' || fail "no introduction page"
    tab_to wizardNextButton
    # The question of the data disks: a box of the wizard without a parent, over the wizard.
    key_shows_box space 120 "virtual data disks"

    # The destination page: the keys start in the name field. Nothing is offered yet, and the page
    # says what to do.
    wait_until 120 logged "Keyboard focus on 'm_leVmName'" || fail "no destination page, or no focus in its name"
    wait_until 30 reads "$main" "No external storage device was found" "mount its disk" ||
        fail "no word about the missing storage: $(cat "$work/ocr.txt")"
    xdotool key ctrl+a type --delay 40 Disk1
    # With no folder to offer, the location opens the folder dialog; its labels and places read.
    key_moves_focus_to Tab m_frmVmLocation
    xdotool key space
    wait_until 30 eval '[ -n "$(named_window "^Choose a folder")" ]' || fail "Space on the location opens no dialog"
    dialog=$(named_window "^Choose a folder")
    wait_until 30 reads "$dialog" "Look in" "Directory" "Computer" ||
        fail "the folder dialog does not read: $(cat "$work/ocr.txt")"
    xdotool key Escape
    wait_until 30 eval '[ -z "$(named_window "^Choose a folder")" ]' || fail "Escape leaves the folder dialog open"

    # A disk mounted now: Refresh finds it and chooses it.
    storage=/run/media/root/Late
    mount_drive "$disks/late.img" 64M "$storage"
    key_moves_focus_to Tab m_pbRefresh
    readings=$(grep -c "VM operating system validation result" "$log" || true)
    # Refresh turns itself off while it reads the computer again, and the focus goes on to
    # Customize; it is back on Refresh once the reading is over, so Tab goes on from there. A quick
    # reading is over before the test looks: the first move after Space is the one to Customize.
    moves=$(focus_moves)
    xdotool key space
    wait_until 20 eval '[ "$(focus_moves)" -gt '"$moves"' ]' || fail "Space on Refresh moved no focus"
    [ "$(focused_at $((moves + 1)))" = m_customizeButton ] ||
        fail "Refresh handed its focus to '$(focused_at $((moves + 1)))', not to Customize"
    wait_until 60 logged "VM data location: '$storage'" || fail "Refresh does not find $storage"
    wait_until 120 logged_times "VM operating system validation result" $((readings + 1)) ||
        fail "Refresh does not read the computer again"
    wait_until 30 eval '! reads "$main" "No external storage device"' || fail "the page still misses a storage"
    # The trace log's last word on the focus follows it back to Refresh.
    wait_until 30 eval '[ "$(focused)" = m_pbRefresh ]' || fail "after the reading the log has the focus on '$(focused)'"
    key_moves_focus_to Tab m_customizeButton

    # Return on Customize opens the volumes, not the next page; Escape leaves the focus there.
    xdotool key Return
    wait_until 30 window_count_is 2 || fail "Return on Customize opens no dialog"
    ! logged "Selected destination path" || fail "Return on Customize went on to the next page"
    xdotool key Escape
    wait_until 30 window_count_is 1 || fail "Escape leaves the volume selection open"

    tab_to wizardNextButton
    [ "${passed[*]}" = "wizardCancelButton wizardBackButton wizardNextButton" ] ||
        fail "the footer's stops: ${passed[*]}"
    # The storage turned read-only meanwhile: Continue says so, and Escape on the box leaves the
    # focus on Continue.
    mount -o remount,ro "$storage"
    xdotool key space
    wait_until 30 window_count_is 2 || fail "Continue on a read-only storage shows no box"
    wait_until 30 reads "$(other_window)" "file system that is read-only" ||
        fail "the box does not say read-only: $(cat "$work/ocr.txt")"
    xdotool key Escape
    wait_until 30 window_count_is 1 || fail "Escape leaves the box open"
    mount -o remount,rw "$storage"
    key_moves_focus_to shift+Tab wizardBackButton
    key_moves_focus_to Tab wizardNextButton
    xdotool key space
    wait_until 30 logged "Selected destination path '$storage'" || fail "Space on Continue leaves no page"
    logged "Selected VM name 'Disk1'" || fail "the typed name is not Disk1"
    wait_until 240 logged 'Page "Transfer was completed successfully" - executing' || fail "the transfer does not end"
    tab_to wizardFinishButton
    xdotool key space
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc after Space on Done"
    ;;

port-held)
    socat TCP-LISTEN:1622,reuseaddr,fork SYSTEM:true &
    holder=$!
    zlv_on_exit kill "$holder"
    wait_until 20 listening || fail "socat does not listen"
    add_network
    start_main_window
    wait_until 60 logged "Listen on 0.0.0.0 port 1622 failed" || fail "the agent's server did not try 1622"
    wait_until 30 reads "$main" "Another program uses the network port 1622" ||
        fail "the window does not say why: $(cat "$work/ocr.txt")"
    ! grep -qiE 'passcode|IP address|192\.0\.2\.10' "$work/ocr.txt" || fail "the window offers the network: $(cat "$work/ocr.txt")"
    # No passcode entry among the stops.
    key_moves_focus_to Tab m_pbUseExStorage
    key_moves_focus_to Tab mainWndHelpButton
    key_moves_focus_to Tab openOnStartupBox
    key_moves_focus_to Tab m_pbUseExStorage
    xdotool key space
    wait_until 60 logged 'Page "Connecting External Storage" - executing' || fail "no introduction page"
    # Return is Continue; the wizard's own server meets the held port and says so.
    key_shows_box Return 60 "another program uses its network port 1622" "Quit the program"
    tab_to wizardCancelButton
    xdotool key space
    wait_exit "$agent"
    [ "$rc" = 0 ] || fail "exit $rc after Cancel"
    logged "Relocor wizard model finished with 2" || fail "Cancel not logged"
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok"
