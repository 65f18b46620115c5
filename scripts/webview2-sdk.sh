#!/usr/bin/env bash
# Fetches the pinned WebView2 SDK package (headers and the x64 loader DLL) for the
# Windows build with this machine's dotnet, from the package sources dotnet is
# configured with, checks the package's SHA-512 and keeps it under .windows-deps/.
# Prints the package folder on the last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=1.0.4314.35
# Base64 SHA-512 of microsoft.web.webview2.$version.nupkg.
sha512=cOaiVqP3BmQHMnxGpZzANM22tUXgycrisyJHjIGNzIaMsm8iXj7Kx+ceYg+RbYwJtzT009qfcFTocvVLY+ekMw==

sdk=$root/.windows-deps/webview2-$version
package=$sdk/microsoft.web.webview2/$version
if [ -f "$sdk/.complete" ]; then
  echo "$package"
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  echo "webview2-sdk: dotnet is not installed; it fetches the WebView2 SDK of the Windows build" >&2
  exit 1
fi

work=$root/.windows-deps/webview2-work-$version
rm -rf "$work" "$sdk"
mkdir -p "$work"
# The project is restored from a copy, so its restore files stay out of the checkout.
cp tools/webview2/webview2-sdk.csproj "$work/"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  dotnet restore "$work/webview2-sdk.csproj" --packages "$work/packages" -p:WebView2Version=$version >&2

nupkg=$work/packages/microsoft.web.webview2/$version/microsoft.web.webview2.$version.nupkg
got=$(openssl dgst -sha512 -binary "$nupkg" | base64 -w0)
if [ "$got" != "$sha512" ]; then
  echo "webview2-sdk: Microsoft.Web.WebView2 $version has SHA-512 $got, not the pinned $sha512" >&2
  exit 1
fi
for f in build/native/include/WebView2.h build/native/include/WebView2EnvironmentOptions.h \
         build/native/x64/WebView2Loader.dll; do
  if [ ! -f "$work/packages/microsoft.web.webview2/$version/$f" ]; then
    echo "webview2-sdk: the package lacks $f" >&2
    exit 1
  fi
done
mkdir -p "$sdk"
mv "$work/packages/microsoft.web.webview2" "$sdk/"
touch "$sdk/.complete"
rm -rf "$work"
echo "$package"
