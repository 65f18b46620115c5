#!/usr/bin/env bash
# Cross-builds the libraries of the Windows configuration from Debian's source
# packages with mingw-w64 and installs them into one prefix, printed on the last line.
# The prefix is kept under .windows-deps/, named by the source versions, the compiler
# and this script, so a re-run with nothing changed builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
triplet=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
packages=(libsodium curl libzip brotli)

# Debian's source packages come from the same archive as its binary packages.
if ! apt-get source --print-uris libsodium >/dev/null 2>&1 || \
   [ -z "$(apt-get source --print-uris libsodium 2>/dev/null | grep -o "'[^']*\.dsc'")" ]; then
  cat > /etc/apt/sources.list.d/nimb-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -qq
fi

versions=""
for p in "${packages[@]}"; do
  versions+="$p=$(apt-get source --print-uris "$p" 2>/dev/null | grep -o "'[^']*\.dsc'" | head -1);"
done
versions+="gcc=$($triplet-g++-posix -dumpfullversion);gtest=$(dpkg-query -W -f='${Version}' googletest);"
versions+="json=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev);script=$(cat "$0" cmake/mingw-w64-x86_64.cmake | sha256sum | cut -c1-16)"
key=$(printf '%s' "$versions" | sha256sum | cut -c1-16)
prefix=$root/.windows-deps/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$root/.windows-deps/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"
for p in "${packages[@]}"; do apt-get source -qq "$p" >/dev/null; done
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cross_cmake() {
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DNIMB_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}
time_step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "windows-deps: $name built in $((SECONDS - start)) s" >&2
}

# Header-only JSON: the same header and package files as the host's.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

time_step googletest cross_cmake /usr/src/googletest "$work/build-googletest"
build_sodium() {
  cd "$work"/libsodium-*/
  # The source package carries no generated configure script.
  autoreconf -fi >/dev/null 2>&1
  ./configure -q --host=$triplet --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking \
    CC="ccache $triplet-gcc-posix" >/dev/null
  make -s -j "$jobs" >/dev/null 2>&1
  make -s install >/dev/null
  # A static libsodium must not be declared as imported from a DLL.
  sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DSODIUM_STATIC|' "$prefix/lib/pkgconfig/libsodium.pc"
  cd "$work"
}
time_step libsodium build_sodium
time_step brotli cross_cmake "$(echo "$work"/brotli-*/)" "$work/build-brotli" -DBROTLI_DISABLE_TESTS=ON
# Brotli 1.0 builds shared and "-static" archives side by side; keep only the archives.
for lib in brotlicommon brotlidec brotlienc; do
  cp "$prefix/lib/lib$lib-static.a" "$prefix/lib/lib$lib.a"
done
rm -f "$prefix"/lib/libbrotli*.dll.a "$prefix"/bin/libbrotli*.dll
time_step libzip cross_cmake "$(echo "$work"/libzip-*/)" "$work/build-libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DZIP_STATIC|' "$prefix/lib/pkgconfig/libzip.pc"
# TLS through the system's own Schannel, so no OpenSSL has to be cross-built.
time_step curl cross_cmake "$(echo "$work"/curl-*/)" "$work/build-curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DCURL_ZLIB=OFF -DENABLE_UNICODE=ON
sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DCURL_STATICLIB|' "$prefix/lib/pkgconfig/libcurl.pc"

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
