#!/usr/bin/env bash
# Builds zlib, liblzma, nettle, libarchive, expat and Brotli's decoder as static WebAssembly libraries
# for the web page, with Debian's emscripten, from Debian's own sources at pinned versions:
#
#   scripts/web-deps.sh [OUT]        # OUT: build/web-deps unless given
#
# gives OUT/include (zlib.h, lzma.h, nettle/, archive.h, archive_entry.h,
# expat.h, expat_external.h,
# brotli/) and OUT/lib (libz.a, liblzma.a, libnettle.a,
# libarchive.a, libexpat.a,
# libbrotlidec.a). The sources are fetched with `apt-get source` into
# OUT/sources and checked against the SHA-256 sums below before they are
# unpacked. Safe to run again: a stamp of the pins skips the work when
# nothing changed.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)

# bookworm's zlib: the security version 1:1.2.13.dfsg-1+deb12u1 (two fixes:
# an infinite loop and a heap buffer overflow) is listed, but the mirror
# lacks its files. Take it once the mirror has them.
zlib_version=1:1.2.13.dfsg-1
xz_version=5.4.1-1+deb12u2
nettle_version=3.8.1-2
libarchive_version=3.6.2-1+deb12u5
expat_version=2.5.0-1+deb12u6
brotli_version=1.0.9-2+deb12u1
pinned_sums="\
3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8  zlib_1.2.13.dfsg-1.dsc
71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1  zlib_1.2.13.dfsg.orig.tar.bz2
f66cf3d4f2d7defcd4d1fd1fb0a11ee39f1e01b42ec7d059c9dc5c1695133c44  zlib_1.2.13.dfsg-1.debian.tar.xz
bffc9917562b5787661379621bb1f7510bf7271b03d8ce4181cebc84b90d3c35  xz-utils_5.4.1-1+deb12u2.dsc
5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5  xz-utils_5.4.1.orig.tar.xz
7e0b1d1448520ea4f88ec05136a88f07564cc4a1abd6dfcf53c1f822a3e4f64f  xz-utils_5.4.1-1+deb12u2.debian.tar.xz
a437e204da67612efb656cab354835f358b44c077c5c0a46d6e8c30b5c0bddff  nettle_3.8.1-2.dsc
364f3e2b77cd7dcde83fd7c45219c834e54b0c75e428b6f894a23d12dd41cbfe  nettle_3.8.1.orig.tar.gz
71fe31c44728fdc144cbf12f30ca5d483992c17fd23afabe58f89d4201f66ddb  nettle_3.8.1.orig.tar.gz.asc
8f1eae9c6afffe545de294140f33d53352261478268dafee5ef72d840e1b3d7b  nettle_3.8.1-2.debian.tar.xz
aa86e919d6899ed11cc78c812d25a99b0493cbcc0e89b303507bf66d7dbda216  libarchive_3.6.2-1+deb12u5.dsc
9e2c1b80d5fbe59b61308fdfab6c79b5021d7ff4ff2489fb12daf0a96a83551d  libarchive_3.6.2.orig.tar.xz
c6f1cdc29571dd6b09d3776ae98404a81b2dbe970a2bd9dc0bd9ed183ca49b71  libarchive_3.6.2.orig.tar.xz.asc
5b32794076e9b0d8cd74fd2c453340b72c6362188f40fa1aac96304cb5683315  libarchive_3.6.2-1+deb12u5.debian.tar.xz
d2e94b02e0b74273163249eb9e9baff0addef2b40def864f9f11e2ec1543fd46  expat_2.5.0-1+deb12u6.dsc
ab00ee05c7067fd10a35c5d2a4922ebba746ddd50ff83b79c828da17bbdf1757  expat_2.5.0.orig.tar.gz
665dd69d4259d7fd7c0bc4bf4caff586eeb47315c1fbc65137b5998dc3880468  expat_2.5.0-1+deb12u6.debian.tar.xz
942ab3bccf28fa76d2c98a4e4a3a13390ee4484a2250d95a9ca46e6fbe0d6240  brotli_1.0.9-2+deb12u1.dsc
f9e8d81d0405ba66d181529af42a3354f838c939095ff99930da6aa9cdf6fe46  brotli_1.0.9.orig.tar.gz
110534b0960a4d013942f48c5dcdee34d39501fcb40cd24106e160ad233cc8be  brotli_1.0.9-2+deb12u1.debian.tar.xz"
# No WebAssembly SIMD: the same libraries go into the module built without
# it, for browsers that lack it, where one SIMD instruction would keep the
# whole module from loading.
cflags="-O2"

out=${1:-$repo/build/web-deps}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$repo"
# emcc finds the modules of its JavaScript tools only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

fail() {
  echo "web-deps.sh: $*" >&2
  exit 1
}
# The pins, the compiler and this script itself: a change to any rebuilds.
stamp_text() {
  printf 'zlib=%s xz-utils=%s nettle=%s libarchive=%s expat=%s brotli=%s\nemscripten=%s cflags=%s script=%s\n%s\n' \
    "$zlib_version" "$xz_version" "$nettle_version" "$libarchive_version" "$expat_version" "$brotli_version" \
    "$(dpkg-query -W -f='${Version}' emscripten 2>/dev/null || true)" "$cflags" \
    "$(sha256sum <"$repo/scripts/web-deps.sh" | cut -c1-64)" "$pinned_sums"
}
up_to_date() {
  [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$(stamp_text)" ] &&
    [ -f "$out/lib/libz.a" ] && [ -f "$out/lib/liblzma.a" ] && [ -f "$out/lib/libnettle.a" ] &&
    [ -f "$out/lib/libarchive.a" ] && [ -f "$out/lib/libexpat.a" ] && [ -f "$out/lib/libbrotlidec.a" ]
}
up_to_date && exit 0

# One run at a time in OUT; a second one waits, then finds the work done.
exec 9>"$out/.lock"
flock 9
up_to_date && exit 0

scripts/install-deps.sh
command -v emcc >/dev/null || fail "emcc is missing (Debian's emscripten)"

# Fetch what is missing, as a download only: apt-get builds nothing here.
mkdir -p "$out/sources"
cd "$out/sources"
for package in zlib="$zlib_version" xz-utils="$xz_version" nettle="$nettle_version" \
  libarchive="$libarchive_version" expat="$expat_version" brotli="$brotli_version"; do
  name=${package%%=*}
  all_there=yes
  for f in $(printf '%s\n' "$pinned_sums" | awk '{ print $2 }' | grep "^${name}_"); do
    [ -f "$f" ] || all_there=""
  done
  [ -n "$all_there" ] && continue
  apt-get source --download-only -qq "$package" >"$out/apt-get.log" 2>&1 ||
    { cat "$out/apt-get.log" >&2; fail "apt-get source $package failed (are deb-src entries there? scripts/install-deps.sh adds them)"; }
done
if ! printf '%s\n' "$pinned_sums" | sha256sum --quiet --strict -c - >"$out/sha256.log" 2>&1; then
  cat "$out/sha256.log" >&2
  fail "a source file in $out/sources is not the one pinned: nothing was built (remove the file to fetch it again)"
fi

# Debian's sources as they are, with Debian's own patches and nothing else.
rm -rf "$out/work" "$out/include" "$out/lib" "$out/stamp"
mkdir -p "$out/work" "$out/include" "$out/lib"
for dsc in $(printf '%s\n' "$pinned_sums" | awk '$2 ~ /\.dsc$/ { print $2 }'); do
  name=${dsc%%_*}
  dpkg-source -x "$dsc" "$out/work/$name" >"$out/work/$name.unpack.log" 2>&1 ||
    { cat "$out/work/$name.unpack.log" >&2; fail "dpkg-source -x $dsc failed"; }
done

jobs=$(nproc)
build_zlib() {
  cd "$out/work/zlib"
  CFLAGS="$cflags" emconfigure ./configure --static --prefix="$out"
  emmake make -j"$jobs" libz.a
  cp libz.a "$out/lib/"
  cp zlib.h zconf.h "$out/include/"
}
# The whole liblzma but threads: CMake's FindLibLZMA asks for its encoder
# too, and the linker keeps only what the module calls.
build_xz() {
  cd "$out/work/xz-utils"
  emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$out" \
    --disable-shared --disable-threads --disable-assembler --disable-nls \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
    --disable-lzma-links --disable-scripts --disable-doc CFLAGS="$cflags"
  emmake make -j"$jobs" -C src/liblzma
  cp src/liblzma/.libs/liblzma.a "$out/lib/"
  mkdir -p "$out/include/lzma"
  cp src/liblzma/api/lzma.h "$out/include/"
  cp src/liblzma/api/lzma/*.h "$out/include/lzma/"
}
# libnettle alone: no public-key part (hogweed, GMP), no assembler.
build_nettle() {
  cd "$out/work/nettle"
  emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$out" --libdir="$out/lib" \
    --disable-shared --disable-public-key --disable-assembler --disable-fat \
    --disable-openssl --disable-documentation CFLAGS="$cflags"
  # Debian's patch leaves aclocal.m4 newer than stamp-h.in, which would ask
  # for autoheader; config.h.in needs no change, so that rule is not run.
  # CCPIC= : position-independent code is for shared libraries, and the
  # module is linked statically like zlib and liblzma.
  emmake make -j"$jobs" -o stamp-h.in CCPIC= libnettle.a
  emmake make -o stamp-h.in CCPIC= install-headers install-static
}

# Brotli's decoder alone (a cached body's Content-Encoding: br), its C
# sources compiled as they are: the encoder and the programs are not needed.
build_brotli() {
  cd "$out/work/brotli"
  mkdir -p out
  for source in c/common/*.c c/dec/*.c; do
    object=out/$(basename "$source" .c).o
    emcc $cflags -Ic/include -c "$source" -o "$object"
  done
  emar rcs "$out/lib/libbrotlidec.a" out/*.o
  mkdir -p "$out/include/brotli"
  cp c/include/brotli/decode.h c/include/brotli/port.h c/include/brotli/types.h "$out/include/brotli/"
}

# libarchive's reading alone, on the zlib and liblzma above: no programs
# (bsdtar, bsdcpio, bsdcat), no bzip2, zstd or lz4 (no such library here,
# and the page never runs an outside program for one), no crypto (nettle
# there would only decrypt; an encrypted member is told as one), no
# iconv, XML, ACLs or extended attributes. The formats the page reads are
# chosen in src/core/archive_members.cpp.
build_libarchive() {
  cd "$out/work/libarchive"
  emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$out" \
    --disable-shared --enable-static --disable-bsdtar --disable-bsdcat --disable-bsdcpio \
    --disable-xattr --disable-acl --disable-posix-regex-lib \
    --with-zlib --with-lzma --without-bz2lib --without-libb2 --without-iconv --without-libiconv-prefix \
    --without-lz4 --without-zstd --without-lzo2 --without-cng --without-mbedtls --without-nettle \
    --without-openssl --without-xml2 --without-expat \
    CPPFLAGS="-I$out/include" LDFLAGS="-L$out/lib" CFLAGS="$cflags"
  # Debian's patches touch configure.ac and Makefile.am (for its own tests
  # and pkg-config): the shipped configure and Makefile.in build the
  # library as they are, so autotools are not asked for.
  emmake make -j"$jobs" -o aclocal.m4 -o configure -o Makefile.in -o config.h.in -o config.status -o Makefile \
    libarchive.la
  cp .libs/libarchive.a "$out/lib/"
  cp libarchive/archive.h libarchive/archive_entry.h "$out/include/"
}

# expat's library alone, for the AIR descriptors the page reads: no xmlwf,
# examples, tests, docs or pkg-config file. Its source unpacks to a folder
# that holds the library's own. Debian builds it with autotools, which
# define XML_DTD as 1, and with XML_GE=1 (its fixes of memory tracking
# test both by value): CMake's header would define XML_DTD empty, so both
# are given here, as Debian's build has them. The module has no file
# system and no getrandom call (Emscripten's getrandom is a system call it
# lacks): expat's hash salt comes from the time and an address
# (XML_POOR_ENTROPY), which is enough for a descriptor the core bounds at
# 1 MiB, read in the page's worker that Cancel ends.
build_expat() {
  cd "$out/work/expat/expat"
  emcmake cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$cflags -DXML_DTD=1 -DXML_GE=1 -DXML_POOR_ENTROPY" \
    -DEXPAT_DTD=OFF -DEXPAT_DEV_URANDOM=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_ENABLE_INSTALL=OFF
  emmake cmake --build build -j"$jobs"
  cp build/libexpat.a "$out/lib/"
  cp lib/expat.h lib/expat_external.h "$out/include/"
}

# Runs the given builds at once (their configure scripts run one check at
# a time); fails naming those that failed, with the end of their logs.
build_at_once() {
  pids=""
  for name in "$@"; do
    ( set -e; "build_$name" ) >"$out/work/$name.log" 2>&1 &
    pids="$pids $name:$!"
  done
  failed=""
  for entry in $pids; do
    wait "${entry#*:}" || failed="$failed ${entry%%:*}"
  done
  for name in $failed; do
    echo "--- the end of $out/work/$name.log" >&2
    tail -n 40 "$out/work/$name.log" >&2
  done
  [ -z "$failed" ] || fail "building$failed failed (logs in $out/work)"
}
build_at_once zlib xz nettle expat brotli
# libarchive's configure looks for the zlib and liblzma built above.
build_at_once libarchive

rm -rf "$out/work" "$out/apt-get.log" "$out/sha256.log"
stamp_text >"$out/stamp"
