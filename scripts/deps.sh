#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the example need.
# Idempotent: only what is missing is installed, and the package index is refreshed once, only then.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qtbase5-dev qtdeclarative5-dev libqt5svg5-dev
  libssl-dev zlib1g-dev libtar-dev libpam0g-dev
  libgtest-dev libgmock-dev
  ccache   # scripts/build.sh: a rebuild in the same folder reuses the objects it made before
  # QtQuick 2 at run time (the GUI library's declarative elements); lupdate and lrelease for the catalogues
  qml-module-qtquick2 qttools5-dev-tools
  libext2fs-dev libblkid-dev   # the disk API stand-in reads ext file systems and probes volumes
  libx11-dev   # hostshifter: whether an X display can be opened before graphical operation
  # test peers and tools
  nginx-light squid apache2-utils curl python3
  qemu-utils fdisk gdisk dosfstools util-linux mount e2fsprogs
  libxml2-utils strace tmux xvfb procps passwd iproute2 time
  kmod   # /sbin/insmod and /sbin/rmmod, replaced by stand-ins in the networking module tests
  # GUI tests: the Xvfb display peer and its cookie, pixel comparisons, the one font family
  xauth imagemagick fonts-dejavu-core
  # crash-dump tests: gdb and gcore read the cores, readelf their layout
  gdb binutils
  lvm2 xfsprogs   # volume groups and an xfs volume for the disk API's device tests
  btrfs-progs   # btrfs volumes that a raw copy freezes by their devices; btrfs check reads their copies
  xorriso   # ISO images of installation discs: the disc finder's tests and the install-files bench
  # the wizard's declarative elements lay out with QtQuick.Layouts; the wizard walk under Xvfb
  # presses the real buttons with xdotool and reads the page titles with tesseract
  qml-module-qtquick-layouts xdotool tesseract-ocr tesseract-ocr-eng
  clang libclang-rt-14-dev
  # IOChannel and UDP endpoint tests: a program holding a port, captures of the traffic; benchmark peer
  socat tshark
  # the inventory's processor and system checks: raw CPUID leaves, the distribution's description
  cpuid lsb-release
  # the inventory's USB names (usb.ids at build time) and its independent USB reader under a
  # mocked sysfs; the PC/SC proxy (libpcsclite) and its tests: pcscd with the virtual readers and
  # the virtual card (vicc needs the pycryptodome ciphers), pcsc_scan and scriptor as readers
  usb.ids usbutils umockdev libpcsclite-dev pcscd pcsc-tools vsmartcard-vpcd vsmartcard-vpicc
  python3-virtualsmartcard python3-pycryptodome
  # the inventory's PCI name tables (pci.ids, generated at build time), checked against lspci;
  # sound devices through PortAudio and alsa-lib, checked against aplay; lshw for its benchmark
  pci.ids pciutils portaudio19-dev libasound2-dev alsa-utils lshw
  # PAM stack and password hashes for the authentication tests
  libpam-modules libcrypt-dev openssl
  sudo   # the root launcher runs the agent through the real su and sudo
  pamtester   # the agent's logins compared with what PAM itself answers for its service
  # problem reports: the installed-software list asks rpm before dpkg; crash-report ages under faketime
  rpm faketime
  libvirt-dev   # the SDK's virtual machines over libvirt (the tests use its test driver, no daemon)
  # the Debian package: dpkg-shlibdeps derives its dependencies, lintian checks it
  dpkg-dev lintian
  # the graphical agent's end-to-end test: a window manager on Xvfb, closing windows as a user does
  openbox wmctrl
  # the Xen VM sources: libcurl for the XenServer API transport; the tests drive the real libvirt.so.0
  # and virsh through libvirt's test driver
  libcurl4-openssl-dev libvirt0 libvirt-clients
  qemu-guest-agent   # the SDK's guest commands are tested against the real guest agent on a unix socket
  # the end-to-end migration test: a bootable Debian disk made by debootstrap (with the archive's
  # keys; eatmydata spares its package installation the syncs of a busy disk), its copies booted in
  # qemu on the serial console
  debootstrap debian-archive-keyring eatmydata qemu-system-x86
)

missing=()
for p in "${packages[@]}"; do
  # dpkg-query prints "install ok installed" only for a package that is fully there.
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
