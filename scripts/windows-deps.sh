#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 Pellworth
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds, once, what the Windows build links that Debian ships only for Linux: libjpeg-turbo and
# FFmpeg's libavformat from Debian's own source packages (the versions the Linux build uses) and
# GoogleTest from Debian's sources in /usr/src/googletest, all cross-compiled with mingw-w64 into
# build/windows-deps, and the header-only Boost (Beast and Asio) the Linux build uses: Debian's
# libboost-dev headers, which serve both systems.
# Later runs reuse them. The source package comes through a private sources list: the system's
# own apt configuration is neither read for it nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$PWD/build/windows-deps
prefix=$root/prefix
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
jpeg_version=$(dpkg-query -W -f='${Version}' libjpeg62-turbo-dev)
boost_version=$(dpkg-query -W -f='${Version}' libboost-dev)
ffmpeg_version=$(dpkg-query -W -f='${Version}' libavformat-dev)
stamp=$prefix/.built-$jpeg_version-$boost_version-${ffmpeg_version//:/_}

if [[ -f $stamp ]]; then
    exit 0
fi
echo "==> windows-deps: libjpeg-turbo $jpeg_version, FFmpeg $ffmpeg_version and GoogleTest for Windows"
started=$SECONDS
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
    "ffmpeg=$ffmpeg_version" >/dev/null)
(cd "$root/src" && dpkg-source --no-check -x libjpeg-turbo_*.dsc jpeg >/dev/null)
(cd "$root/src" && dpkg-source --no-check -x ffmpeg_*.dsc ffmpeg >/dev/null)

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
# Boost's headers hold no code for one system only; a link keeps the Linux ones out of the path.
ln -s /usr/include/boost "$prefix/include/boost"
cmake -S /usr/src/googletest -B "$root/build-gtest" "${cross[@]}" -DBUILD_GMOCK=OFF \
    -Dgtest_force_shared_crt=ON >/dev/null
cmake --build "$root/build-gtest" --target install -j "$(nproc)" >/dev/null
# libavformat with the two muxers recordings use and nothing else: packets are copied, so no codec,
# and the file is written through our own I/O, so no protocol. No assembler, static.
mkdir -p "$root/build-ffmpeg"
(cd "$root/build-ffmpeg" && "$root/src/ffmpeg/configure" --prefix="$prefix" \
    --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
    --cc=x86_64-w64-mingw32-gcc-posix --cxx=x86_64-w64-mingw32-g++-posix \
    --ar=x86_64-w64-mingw32-ar --ranlib=x86_64-w64-mingw32-ranlib \
    --nm=x86_64-w64-mingw32-nm --strip=x86_64-w64-mingw32-strip \
    --windres=x86_64-w64-mingw32-windres --pkg-config=false \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --disable-network --disable-x86asm --disable-everything \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample \
    --disable-postproc --enable-muxer=matroska,avi >"$root/ffmpeg.log" 2>&1) ||
    { tail -n 30 "$root/ffmpeg.log"; exit 1; }
# FFmpeg's own sources warn under this compiler; the log keeps that out of the way.
make -C "$root/build-ffmpeg" -j "$(nproc)" install >>"$root/ffmpeg.log" 2>&1 ||
    { tail -n 30 "$root/ffmpeg.log"; exit 1; }
touch "$stamp"
echo "==> windows-deps: ready in $prefix ($((SECONDS - started)) s)"
