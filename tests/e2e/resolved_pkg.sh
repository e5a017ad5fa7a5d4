# The resolver service's Debian package, unpacked into a folder (never
# installed: the package would take over this machine's resolver file), for
# the checks that run it as a plain process in a namespace of their own.
# Sourced; defines resolved_pkg_ready PKG: 0 when PKG/root holds the resolver
# and its tool, runnable here; 77 (with the reason on stderr) when the
# package cannot be had or its binaries need libraries this system lacks.
# The unpacked package is kept in PKG for the next run.
resolved_pkg_ready() {
  local pkg=$1 version binary
  if [ ! -x "$pkg/root/lib/systemd/systemd-resolved" ] || [ ! -x "$pkg/root/usr/bin/resolvectl" ]; then
    mkdir -p "$pkg"
    rm -rf "$pkg/root" "$pkg"/*.deb
    # The package of the installed systemd's version where the archive still
    # has it (its binaries use that version's shared library), else the
    # current one.
    version=$(dpkg-query -W -f='${Version}' libsystemd-shared 2>/dev/null || true)
    (cd "$pkg" && { apt-get download -q "systemd-resolved=$version" > /dev/null 2>&1 ||
                    apt-get download -q systemd-resolved > /dev/null 2>&1; }) ||
      { echo "the systemd-resolved package cannot be fetched" >&2; return 77; }
    dpkg -x "$pkg"/systemd-resolved_*.deb "$pkg/root" ||
      { echo "the systemd-resolved package cannot be unpacked" >&2; return 77; }
  fi
  for binary in "$pkg/root/lib/systemd/systemd-resolved" "$pkg/root/usr/bin/resolvectl"; do
    if ldd "$binary" | grep -q "not found"; then
      echo "$binary needs libraries this system lacks: $(ldd "$binary" | grep "not found")" >&2
      return 77
    fi
  done
  return 0
}
