#!/usr/bin/env bash
# Builds, once, what the Windows build links that Debian ships only for Linux: libjpeg-turbo from
# Debian's own source package (the version the Linux build uses) and GoogleTest from Debian's
# sources in /usr/src/googletest, both cross-compiled with mingw-w64 into build/windows-deps, and
# the header-only cpp-httplib from its Debian source package (the version the Linux build links).
# Later runs reuse them. The source package comes through a private sources list: the system's
# own apt configuration is neither read for it nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD/build/windows-deps
prefix=$root/prefix
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
jpeg_version=$(dpkg-query -W -f='${Version}' libjpeg62-turbo-dev)
httplib_version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
stamp=$prefix/.built-$jpeg_version-$httplib_version

if [[ -f $stamp ]]; then
    exit 0
fi
echo "==> windows-deps: libjpeg-turbo $jpeg_version and GoogleTest for Windows"
rm -rf "$root"
mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/src"

# The Debian release this machine runs, from its own description.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $codename main" > "$root/apt/sources.list"
apt_private=(-o "Dir::Etc::SourceList=$root/apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$root/apt/lists" -o "Dir::Cache=$root/apt/cache"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_private[@]}" -q update >/dev/null
(cd "$root/src" && apt-get "${apt_private[@]}" -q source --download-only \
    "libjpeg-turbo=$jpeg_version" >/dev/null)
(cd "$root/src" && apt-get "${apt_private[@]}" -q source --download-only \
    "cpp-httplib=$httplib_version" >/dev/null)
(cd "$root/src" && dpkg-source --no-check -x libjpeg-turbo_*.dsc jpeg >/dev/null)
(cd "$root/src" && dpkg-source --no-check -x cpp-httplib_*.dsc httplib >/dev/null)

cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix")
# The API 62 library alone, static; no SIMD (it would need an assembler for Windows objects).
cmake -S "$root/src/jpeg" -B "$root/build-jpeg" "${cross[@]}" -DENABLE_SHARED=OFF \
    -Wno-dev -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF >/dev/null
cmake --build "$root/build-jpeg" --target jpeg-static -j "$(nproc)" >/dev/null
mkdir -p "$prefix/include" "$prefix/lib"
cp "$root/build-jpeg/libjpeg.a" "$prefix/lib/"
cp "$root/build-jpeg/jconfig.h" "$root/src/jpeg/jpeglib.h" "$root/src/jpeg/jmorecfg.h" \
    "$root/src/jpeg/jerror.h" "$prefix/include/"
cp "$root/src/httplib/httplib.h" "$prefix/include/"
cmake -S /usr/src/googletest -B "$root/build-gtest" "${cross[@]}" -DBUILD_GMOCK=OFF \
    -Dgtest_force_shared_crt=ON >/dev/null
cmake --build "$root/build-gtest" --target install -j "$(nproc)" >/dev/null
touch "$stamp"
echo "==> windows-deps: ready in $prefix"
