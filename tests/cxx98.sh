#!/usr/bin/env bash
# Qt 5/6 builds cannot notice C++11 or Qt 5-only API in the shared source; Qt 4.8 would.
# usage: cxx98.sh file...
set -euo pipefail

pattern='\b(nullptr|override|constexpr|auto|decltype|static_assert|noexcept|QOverload|qOverload|Q_DECL_OVERRIDE|Q_NULLPTR|QStringLiteral|QRegularExpression|qInstallMessageHandler|qWaitForWindowExposed)\b|\[[=&]?\]\s*\(|connect\([^;]*&[A-Z][A-Za-z]*::'
status=0
for file in "$@"; do
    # Comments and string literals may say anything.
    if sed -e 's://.*$::' -e 's/"[^"]*"//g' "$file" | grep -nE "$pattern"; then
        echo "$file: not C++98 / Qt 4.8" >&2
        status=1
    fi
done
exit "$status"
