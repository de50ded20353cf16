#!/usr/bin/env bash
# Makes a release in dist/: the Windows zip, the Debian package of the
# command line, the web page's zip, the source tarball of the commit, and
# SHA256SUMS over the four. Two runs on the same commit, in any folders, give the same bytes:
# every date is SOURCE_DATE_EPOCH (by default the commit's time).
# Usage: scripts/release.sh
# TINDREL_WEB_DEPS names a folder of web-deps.sh's libraries to use (the
# tests share one between copies of the checkout); build/web-deps by default.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
web_deps=$(realpath -m "${TINDREL_WEB_DEPS:-build/web-deps}")
scripts/web-deps.sh "$web_deps"

# The version, from the one place it is written.
version=$(sed -n 's/^#define TINDREL_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) \([0-9]*\)$/\2/p' res/version.h | paste -sd.)
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct "$commit")}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
arch=$(dpkg --print-architecture)
work=build/release
rm -rf "$work" dist
mkdir -p "$work" dist

# The two programs, built as users get them.
cmake -S . -B "$work/windows" -G Ninja --toolchain cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/windows" --target Tindrel >/dev/null
cmake -S . -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++ -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/native" --target tindrel >/dev/null
NODE_PATH=/usr/share/nodejs cmake -S . -B "$work/web" -G Ninja \
  --toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_PREFIX_PATH="$web_deps" \
  -DCMAKE_FIND_ROOT_PATH="$web_deps" >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build "$work/web" --target web_page >/dev/null

# The Windows zip.
zip_name=Tindrel-$version-win32.zip
python3 scripts/make-zip.py "dist/$zip_name" "$version" "$SOURCE_DATE_EPOCH" \
  Tindrel.exe="$work/windows/Tindrel.exe" README.txt=docs/README-win32.txt LICENSE.txt=LICENSE

# The web page: one index.html, which needs nothing beside it.
web_name=Tindrel-$version-web.zip
python3 scripts/make-zip.py "dist/$web_name" "$version" "$SOURCE_DATE_EPOCH" \
  index.html="$work/web/page/index.html" README.txt=docs/README-web.txt LICENSE.txt=LICENSE

# The Debian package: /usr/bin/tindrel, its manual page and its copyright.
root=$work/deb
DESTDIR=$(realpath "$root") cmake --install "$work/native" --prefix /usr --strip >/dev/null
gzip -9n "$root/usr/share/man/man1/tindrel.1"
# The copyright file in Debian's machine-readable form, made from LICENSE so
# that the text is written in one place: the holder from its copyright line,
# the licence from the lines below it, indented, with " ." for empty lines.
holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
[ -n "$holder" ] || { echo "LICENSE has no copyright line" >&2; exit 1; }
mkdir -p "$root/usr/share/doc/tindrel"
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: tindrel\n\n'
  printf 'Files: *\nCopyright: %s\nLicense: Expat\n\nLicense: Expat\n' "$holder"
  awk 'below && (NF || started) { started = 1; print NF ? " " $0 : " ." } /^Copyright \(c\) / { below = 1 }' LICENSE
} >"$root/usr/share/doc/tindrel/copyright"
chmod 0644 "$root/usr/share/doc/tindrel/copyright"
mkdir -p "$root/DEBIAN" "$work/shlibs/debian"
# dpkg-shlibdeps works out the libraries' packages and versions (libc6,
# zlib1g, liblzma5) from the symbols the binary uses. The LZMA1EXT filter
# that the movie checks decode with is a value, not a symbol, and came with
# liblzma 5.4.0.
printf 'Source: tindrel\n\nPackage: tindrel\nArchitecture: any\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$(realpath "../../../$root/usr/bin/tindrel")" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p' | sed 's/liblzma5 ([^)]*)/liblzma5 (>= 5.4.0)/')
case $depends in *"liblzma5 (>= 5.4.0)"*"zlib1g"*) ;; *) echo "unexpected dependencies: $depends" >&2; exit 1 ;; esac
cat >"$root/DEBIAN/control" <<CONTROL
Package: tindrel
Version: $version
Architecture: $arch
Maintainer: The Tindrel developers <tindrel@localhost>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Homepage: https://localhost/tindrel
Description: recover the Flash movies embedded in Flash projectors
 tindrel finds every SWF movie in Flash projectors, disk images and other
 files of any size, writes each to its own numbered file without ever
 overwriting one, and tells which movies are whole.
CONTROL
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb_name=tindrel_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "dist/$deb_name" >/dev/null

# The sources of the commit.
source_name=tindrel-$version.tar.gz
git archive --format=tar.gz --prefix="tindrel-$version/" -o "dist/$source_name" "$commit"

(cd dist && sha256sum "$zip_name" "$deb_name" "$web_name" "$source_name" >SHA256SUMS)
echo "dist/ (commit $commit):"
sed 's/^/  /' dist/SHA256SUMS
