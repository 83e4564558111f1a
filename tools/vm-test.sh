#!/usr/bin/env bash
# Runs VORBEX on Linux's own serial drivers: the 8250 (QEMU's 16550A) and
# ftdi_sio (QEMU's FT232 on an xhci controller), in a QEMU guest (TCG, no
# KVM) that boots Debian's kernel. Prints a table of the cases and exits 1
# when one fails.
#   tools/vm-test.sh [--quick] [--verbose] [BUILD_DIR]   (default build/release)
# The kernel package is fetched with apt-get download and unpacked into the
# cache (VORBEX_VM_CACHE, default build/vm-cache), never installed; the
# unpacked kernel and the initramfs base (busybox and the USB modules) are
# kept there for the next run. Needs qemu-system-x86 and busybox-static
# (tools/install-deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
drive_args=()
build=""
for arg in "$@"; do
  case "$arg" in
    --quick | --verbose) drive_args+=("$arg") ;;
    *) build=$arg ;;
  esac
done
build=$(cd "${build:-$root/build/release}" && pwd)
cache=${VORBEX_VM_CACHE:-$root/build/vm-cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

for tool in qemu-system-x86_64 cpio dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "vm-test: $tool is missing (tools/install-deps.sh)" >&2; exit 1; }
done
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 \
  || { echo "vm-test: $busybox is not the static busybox (busybox-static)" >&2; exit 1; }
for program in vorbex tools/stopwait-limit tools/vorbex-adapter-double; do
  [ -x "$build/$program" ] || { echo "vm-test: $build/$program is not built" >&2; exit 1; }
done

# Debian's current kernel, unpacked once.
kernel_dir=$cache/kernel
if ! compgen -G "$kernel_dir/boot/vmlinuz-*" >/dev/null; then
  kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
  package=$(kernel_package)
  if [ -z "$package" ]; then
    # A fresh machine may have no package lists yet.
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq || true
    package=$(kernel_package)
  fi
  [ -n "$package" ] || { echo "vm-test: apt-cache names no linux-image-amd64 kernel" >&2; exit 1; }
  if ! compgen -G "$cache/$package"_*.deb >/dev/null; then
    echo "vm-test: fetching $package"
    # apt's own user writes the download, so it goes through a folder it may write.
    fetch=$(mktemp -d)
    chmod 777 "$fetch"
    (cd "$fetch" && apt-get download -q "$package") || {
      echo "vm-test: apt-get download $package failed (apt-get update?)" >&2
      rm -rf "$fetch"
      exit 1
    }
    mv "$fetch"/*.deb "$cache/"
    rm -rf "$fetch"
  fi
  rm -rf "$kernel_dir.new"
  dpkg-deb -x "$(compgen -G "$cache/$package"_*.deb | head -n 1)" "$kernel_dir.new"
  mv "$kernel_dir.new" "$kernel_dir"
fi
vmlinuz=$(compgen -G "$kernel_dir/boot/vmlinuz-*" | head -n 1)
release=${vmlinuz##*/vmlinuz-}

# The initramfs base: busybox and the six modules, uncompressed for insmod.
base=$cache/base-$release.cpio
[ "$0" -nt "$base" ] && rm -f "$base"
if [ ! -s "$base" ] || [ "$busybox" -nt "$base" ]; then
  stage=$(mktemp -d)
  mkdir -p "$stage/bin" "$stage/modules" "$stage/dev" "$stage/proc" "$stage/sys" "$stage/tmp"
  cp "$busybox" "$stage/bin/busybox"
  for module in "${modules[@]}"; do
    found=$(find "$kernel_dir/lib/modules/$release" -name "$module.ko*" | head -n 1)
    [ -n "$found" ] || { echo "vm-test: no module $module in $release" >&2; exit 1; }
    case "$found" in
      *.xz) xz -dc "$found" >"$stage/modules/$module.ko" ;;
      *.zst) zstd -qdc "$found" >"$stage/modules/$module.ko" ;;
      *.gz) gzip -dc "$found" >"$stage/modules/$module.ko" ;;
      *) cp "$found" "$stage/modules/$module.ko" ;;
    esac
  done
  (cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet >"$base.new")
  mv "$base.new" "$base"
  rm -rf "$stage"
fi

# This build's programs, the launcher that reports their CPU, their
# libraries and the guest's script, appended to the base.
launcher=$build/bench-launch
if [ ! -x "$launcher" ] || [ "$root/tools/bench/launch.cpp" -nt "$launcher" ]; then
  "${CXX:-c++}" -O2 -o "$launcher" "$root/tools/bench/launch.cpp"
fi
work=$build/vm-test
rm -rf "$work"
mkdir -p "$work/stage/vorbex"
stage=$work/stage
cp "$build/vorbex" "$build/tools/stopwait-limit" "$build/tools/vorbex-adapter-double" "$launcher" "$stage/vorbex/"
cp "$root/tools/vm/guest-init.sh" "$stage/init"
chmod +x "$stage/init"
for program in "$stage"/vorbex/*; do
  ldd "$program" | awk '/=>/ { print $3 } /^\t\/[^ ]*ld-linux/ { print $1 }'
done | sort -u | while read -r library; do
  [ -f "$library" ] || continue
  mkdir -p "$stage$(dirname "$library")"
  cp -L "$library" "$stage$library"
done
# The loader's usual path, where the programs look for it.
[ -e "$stage/lib64/ld-linux-x86-64.so.2" ] || {
  mkdir -p "$stage/lib64"
  cp -L /lib64/ld-linux-x86-64.so.2 "$stage/lib64/"
}
(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet >"$work/run.cpio")
cat "$base" "$work/run.cpio" >"$work/initrd.cpio"

exec python3 -B "$root/tools/vm/drive.py" --kernel "$vmlinuz" --initrd "$work/initrd.cpio" \
  --work "$work" "${drive_args[@]}"
