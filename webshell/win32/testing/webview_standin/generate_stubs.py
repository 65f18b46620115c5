#!/usr/bin/env python3
"""Writes, from the SDK's WebView2.h, for each interface named on the command line a
base class that answers E_NOTIMPL to every
method of the interface and of those it extends (IUnknown aside), so the stand-in's
objects override only what they do."""
import re
import sys

header_path, out_header, *wanted = sys.argv[1:]
text = open(header_path, encoding="utf-8", errors="replace").read()

# Only the C++ declarations: each C++ block ends where its C form begins.
interface_re = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
interfaces = {}
for guid, name, base, body in interface_re.findall(text):
    methods = []
    for method in re.findall(r'virtual(.*?)=\s*0\s*;', body, re.S):
        method = re.sub(r'/\*.*?\*/', ' ', method, flags=re.S)
        method = ' '.join(method.split())
        if not method.startswith('HRESULT STDMETHODCALLTYPE'):
            sys.exit(f'{name}: a method that returns no HRESULT: {method}')
        methods.append(method)
    interfaces[name] = (guid, base, methods)


def chain(name):
    names = []
    while name != 'IUnknown':
        if name not in interfaces:
            sys.exit(f'WebView2.h declares no interface {name}')
        names.append(name)
        name = interfaces[name][1]
    return list(reversed(names))


with open(out_header, 'w', encoding='utf-8') as out:
    out.write('// Generated from WebView2.h by generate_stubs.py.\n#pragma once\n\n')
    out.write('#include <windows.h>\n\n#include "WebView2.h"\n\nnamespace standin::stubs {\n\n')
    for name in wanted:
        names = chain(name)
        out.write(f'struct {name}_NotImplemented : public {name} {{\n')
        out.write('    static bool has_interface(REFIID riid) {\n')
        out.write('        return ' + ' || '.join(f'IsEqualIID(riid, IID_{n})' for n in names) + ';\n    }\n')
        for n in names:
            for method in interfaces[n][2]:
                out.write(f'    {method} override {{ return E_NOTIMPL; }}\n')
        out.write('};\n\n')
    out.write('}  // namespace standin::stubs\n')
