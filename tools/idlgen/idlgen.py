#!/usr/bin/env python3
"""Interface generator: turns a .vidl interface description into a C++ header (interfaces, IIDs,
CLSIDs, enums) and a source with the dispatch tables that atl::IDispatchImpl serves.

The language is MIDL-like: a library block holding imports, enums, interfaces, dispinterfaces and
coclasses, each with bracketed attributes. Dispatch ids count from 1 in declaration order unless
given; a property's get and put share one id.
"""
import argparse
import os
import re
import sys


class IdlError(Exception):
    pass


# ---------------------------------------------------------------- tokens

TOKEN = re.compile(r'''
    (?P<ws>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<str>"(?:[^"\\]|\\.)*")
  | (?P<guid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})
  | (?P<num>-?(?:0[xX][0-9A-Fa-f]+|\d+(?:\.\d+)?))
  | (?P<id>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<sym>[\[\]{}(),;:=*<>|.-])
''', re.S | re.X)


def tokenize(text, path):
    pos, line, out = 0, 1, []
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise IdlError(f"{path}:{line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup
        val = m.group(kind)
        if kind != 'ws':
            out.append((kind, val, line))
        line += val.count('\n')
        pos = m.end()
    out.append(('eof', '', line))
    return out


class Parser:
    def __init__(self, tokens, path):
        self.t, self.i, self.path = tokens, 0, path

    def peek(self, k=0):
        return self.t[self.i + k]

    def next(self):
        tok = self.t[self.i]
        self.i += 1
        return tok

    def err(self, msg):
        raise IdlError(f"{self.path}:{self.peek()[2]}: {msg}")

    def accept(self, val):
        if self.peek()[1] == val:
            self.i += 1
            return True
        return False

    def expect(self, val):
        if not self.accept(val):
            self.err(f"expected {val!r}, found {self.peek()[1]!r}")

    def ident(self):
        k, v, _ = self.next()
        if k != 'id':
            self.i -= 1
            self.err(f"expected a name, found {v!r}")
        return v

    # [a, b(x), c("y")] -> {name: value or True}
    def attributes(self):
        attrs = {}
        if not self.accept('['):
            return attrs
        while not self.accept(']'):
            name = self.ident()
            if self.accept('('):
                parts = []
                depth = 0
                while True:
                    k, v, _ = self.next()
                    if k == 'eof':
                        self.err("unterminated attribute")
                    if v == '(':
                        depth += 1
                    if v == ')':
                        if depth == 0:
                            break
                        depth -= 1
                    parts.append((k, v))
                if len(parts) == 1 and parts[0][0] == 'str':
                    val = bytes(parts[0][1][1:-1], 'utf-8').decode('unicode_escape')
                else:
                    val = ''.join(v for _, v in parts)
                attrs[name] = val
            else:
                attrs[name] = True
            self.accept(',')
        return attrs

    def type_name(self):
        """A parameter or return type: words, SAFEARRAY(x), then stars."""
        words = []
        if self.peek()[1] == 'SAFEARRAY' and self.peek(1)[1] == '(':
            self.next()
            self.expect('(')
            inner = self.type_name()
            self.expect(')')
            words.append(f"SAFEARRAY({inner})")
        else:
            words.append(self.ident())
            while words[-1] in ('unsigned', 'signed', 'const', 'struct', 'enum') or (
                    self.peek()[0] == 'id' and self.peek(1)[1] in ('*', 'id') and words[-1] in ('long',)):
                words.append(self.ident())
        stars = 0
        while self.accept('*'):
            stars += 1
        return ' '.join(words) + '*' * stars

    def library(self):
        attrs = self.attributes()
        if not self.accept('library'):
            self.err("expected 'library'")
        lib = {'name': self.ident(), 'attrs': attrs, 'items': []}
        self.expect('{')
        while not self.accept('}'):
            lib['items'].append(self.item())
        self.accept(';')
        if self.peek()[0] != 'eof':
            self.err("text after the library block")
        return lib

    def item(self):
        if self.accept('import'):
            k, v, _ = self.next()
            if k != 'str':
                self.err("import needs a file name")
            self.expect(';')
            return {'kind': 'import', 'file': v[1:-1]}
        if self.peek()[1] == 'importlib':
            self.next()
            self.expect('(')
            self.next()
            self.expect(')')
            self.expect(';')
            return {'kind': 'nothing'}
        if self.accept('typedef'):
            attrs = self.attributes()
            self.expect('enum')
            if self.peek()[0] == 'id':
                self.next()
            self.expect('{')
            values, cur = [], -1
            while not self.accept('}'):
                n = self.ident()
                if self.accept('='):
                    k, v, _ = self.next()
                    if k == 'num':
                        cur = int(v, 0)
                    elif k == 'id':
                        cur = dict(values)[v]
                    else:
                        self.err("enum values are numbers")
                else:
                    cur += 1
                values.append((n, cur))
                self.accept(',')
            name = self.ident()
            self.expect(';')
            return {'kind': 'enum', 'name': name, 'values': values, 'attrs': attrs}
        attrs = self.attributes()
        if self.accept('interface'):
            name = self.ident()
            if self.accept(';'):
                return {'kind': 'forward', 'name': name}
            base = 'IUnknown'
            if self.accept(':'):
                base = self.ident()
            self.expect('{')
            methods = []
            while not self.accept('}'):
                methods.append(self.method())
            self.accept(';')
            return {'kind': 'interface', 'name': name, 'base': base, 'attrs': attrs, 'methods': methods}
        if self.accept('dispinterface'):
            name = self.ident()
            if self.accept(';'):
                return {'kind': 'forward', 'name': name}
            self.expect('{')
            methods = []
            while not self.accept('}'):
                if self.peek()[1] in ('properties', 'methods') and self.peek(1)[1] == ':':
                    self.next()
                    self.next()
                    continue
                methods.append(self.method())
            self.accept(';')
            return {'kind': 'dispinterface', 'name': name, 'base': 'IDispatch', 'attrs': attrs, 'methods': methods}
        if self.accept('coclass'):
            name = self.ident()
            self.expect('{')
            members = []
            while not self.accept('}'):
                a = self.attributes()
                if not (self.accept('interface') or self.accept('dispinterface')):
                    self.err("coclass lists interfaces")
                members.append({'name': self.ident(), 'attrs': a})
                self.expect(';')
            self.accept(';')
            return {'kind': 'coclass', 'name': name, 'attrs': attrs, 'members': members}
        self.err(f"unexpected {self.peek()[1]!r}")

    def method(self):
        attrs = self.attributes()
        ret = self.type_name()
        name = self.ident()
        self.expect('(')
        params = []
        if not self.accept(')'):
            if self.peek()[1] == 'void' and self.peek(1)[1] == ')':
                self.next()
                self.next()
            else:
                while True:
                    pa = self.attributes()
                    ptype = self.type_name()
                    pname = self.ident() if self.peek()[0] == 'id' else f"p{len(params)}"
                    params.append({'name': pname, 'type': ptype, 'attrs': pa})
                    if self.accept(')'):
                        break
                    self.expect(',')
        self.expect(';')
        return {'name': name, 'ret': ret, 'params': params, 'attrs': attrs}


# ---------------------------------------------------------------- types

SCALARS = {
    # idl type: (C++ type, VARTYPE, union member)
    'BSTR': ('BSTR', 'VT_BSTR', 'bstrVal'),
    'long': ('LONG', 'VT_I4', 'lVal'), 'LONG': ('LONG', 'VT_I4', 'lVal'),
    'int': ('INT', 'VT_INT', 'intVal'), 'INT': ('INT', 'VT_INT', 'intVal'),
    'short': ('SHORT', 'VT_I2', 'iVal'), 'SHORT': ('SHORT', 'VT_I2', 'iVal'),
    'char': ('CHAR', 'VT_I1', 'cVal'), 'CHAR': ('CHAR', 'VT_I1', 'cVal'),
    'BYTE': ('BYTE', 'VT_UI1', 'bVal'), 'unsigned char': ('BYTE', 'VT_UI1', 'bVal'),
    'unsigned short': ('USHORT', 'VT_UI2', 'uiVal'), 'USHORT': ('USHORT', 'VT_UI2', 'uiVal'),
    'unsigned long': ('ULONG', 'VT_UI4', 'ulVal'), 'ULONG': ('ULONG', 'VT_UI4', 'ulVal'),
    'DWORD': ('ULONG', 'VT_UI4', 'ulVal'), 'OLE_COLOR': ('ULONG', 'VT_UI4', 'ulVal'),
    'unsigned int': ('UINT', 'VT_UINT', 'uintVal'), 'UINT': ('UINT', 'VT_UINT', 'uintVal'),
    'hyper': ('LONGLONG', 'VT_I8', 'llVal'), '__int64': ('LONGLONG', 'VT_I8', 'llVal'),
    'LONGLONG': ('LONGLONG', 'VT_I8', 'llVal'), 'LONG_PTR': ('LONGLONG', 'VT_I8', 'llVal'),
    'ULONGLONG': ('ULONGLONG', 'VT_UI8', 'ullVal'), 'unsigned hyper': ('ULONGLONG', 'VT_UI8', 'ullVal'),
    'VARIANT_BOOL': ('VARIANT_BOOL', 'VT_BOOL', 'boolVal'),
    'double': ('DOUBLE', 'VT_R8', 'dblVal'), 'DOUBLE': ('DOUBLE', 'VT_R8', 'dblVal'),
    'float': ('FLOAT', 'VT_R4', 'fltVal'), 'FLOAT': ('FLOAT', 'VT_R4', 'fltVal'),
    'DATE': ('DATE', 'VT_DATE', 'date'),
    'CY': ('CY', 'VT_CY', 'cyVal'), 'CURRENCY': ('CY', 'VT_CY', 'cyVal'),
    'SCODE': ('SCODE', 'VT_ERROR', 'scode'),
    'DECIMAL': ('DECIMAL', 'VT_DECIMAL', 'decVal'),
    'VARIANT': ('VARIANT', 'VT_VARIANT', None),
}

BUILTIN_ITFS = {'IUnknown': 'VT_UNKNOWN', 'IDispatch': 'VT_DISPATCH', 'IDispatchEx': 'VT_DISPATCH',
                'IEnumVARIANT': 'VT_UNKNOWN', 'IStream': 'VT_UNKNOWN', 'ITypeInfo': 'VT_UNKNOWN',
                'IServiceProvider': 'VT_UNKNOWN'}


class Types:
    def __init__(self):
        self.itfs = dict(BUILTIN_ITFS)   # name -> VT_DISPATCH (dual/dispatch) or VT_UNKNOWN
        self.enums = set()
        self.defs = {}                   # interface name -> its parsed definition

    def classify(self, t):
        """-> dict(kind, cpp, vt, member, itf) for a type without its out-pointer."""
        m = re.fullmatch(r'SAFEARRAY\((.+)\)(\**)', t)
        if m:
            inner = self.classify(m.group(1))
            if inner['kind'] not in ('scalar', 'variant', 'itf'):
                raise IdlError(f"unsupported SAFEARRAY element {m.group(1)}")
            vt = f"(VT_ARRAY | {inner['vt'] if inner['vt'] != 'VT_VARIANT' else 'VT_VARIANT'})"
            base = {'kind': 'array', 'cpp': 'SAFEARRAY*', 'vt': vt, 'member': 'parray'}
            return self._ptr(base, len(m.group(2)))
        stars = len(t) - len(t.rstrip('*'))
        base_name = t.rstrip('*').strip()
        if base_name in ('LPSAFEARRAY',):
            return self._ptr({'kind': 'array', 'cpp': 'SAFEARRAY*', 'vt': '(VT_ARRAY | VT_VARIANT)',
                              'member': 'parray'}, stars)
        if base_name in SCALARS:
            cpp, vt, member = SCALARS[base_name]
            kind = 'variant' if vt == 'VT_VARIANT' else 'scalar'
            return self._ptr({'kind': kind, 'cpp': cpp, 'vt': vt, 'member': member}, stars)
        if base_name in self.enums:
            return self._ptr({'kind': 'enum', 'cpp': base_name, 'vt': 'VT_I4', 'member': 'lVal'}, stars)
        if base_name in self.itfs:
            if stars == 0:
                raise IdlError(f"interface {base_name} by value")
            return self._ptr({'kind': 'itf', 'cpp': base_name + '*', 'vt': self.itfs[base_name],
                              'member': 'pdispVal' if self.itfs[base_name] == 'VT_DISPATCH' else 'punkVal',
                              'itf': base_name}, stars - 1)
        if base_name in ('void', 'HRESULT', 'BOOL', 'HWND', 'HANDLE', 'REFIID', 'REFCLSID', 'REFGUID', 'GUID',
                         'LPCOLESTR', 'LPOLESTR', 'LPWSTR', 'LPCWSTR', 'IID', 'CLSID', 'RECT', 'POINT', 'SIZE', 'MSG'):
            return {'kind': 'raw', 'cpp': t, 'vt': None, 'member': None, 'depth': 0}
        raise IdlError(f"unknown type {t!r}")

    @staticmethod
    def _ptr(base, depth):
        base = dict(base)
        base['depth'] = depth
        return base


def cpp_param_type(ty, attrs):
    """The C++ declaration type of a parameter."""
    if ty['kind'] == 'raw':
        return ty['cpp']
    return ty['cpp'] + '*' * ty['depth']


# ---------------------------------------------------------------- generation

def u16(s):
    return 'u"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def guid_lit(g):
    return f'"{g}"_guid'


DISPID_NAMES = {'DISPID_VALUE': 0, 'DISPID_NEWENUM': -4, 'DISPID_UNKNOWN': -1, 'DISPID_EVALUATE': -5,
                'DISPID_CONSTRUCTOR': -6, 'DISPID_DESTRUCTOR': -7, 'DISPID_COLLECT': -8}


def parse_id(v):
    v = v.strip()
    if v in DISPID_NAMES:
        return DISPID_NAMES[v]
    return int(v, 0)


class Generator:
    def __init__(self, lib, path, types, imported_headers):
        self.lib, self.path, self.types = lib, path, types
        self.imports = imported_headers
        self.libname = lib['name']
        self.module = lib['attrs'].get('module') or re.sub(r'Lib$', '', self.libname)

    def members_of(self, itf):
        """Resolved member shapes: (method, invkind, id, params, retparam)."""
        out, next_id, by_name = [], 1, {}
        # A derived interface numbers on after its base, so ids never collide.
        base = self.types.defs.get(itf.get('base'))
        if base is not None:
            inherited = self.members_of(base)
            if inherited:
                next_id = max(1, max(d for _, _, d in inherited) + 1)
        first = itf['attrs'].get('firstid')
        if first is not None:
            next_id = parse_id(first)
        for m in itf['methods']:
            a = m['attrs']
            kind = 'INVOKE_FUNC'
            if 'propget' in a:
                kind = 'INVOKE_PROPERTYGET'
            elif 'propput' in a:
                kind = 'INVOKE_PROPERTYPUT'
            elif 'propputref' in a:
                kind = 'INVOKE_PROPERTYPUTREF'
            if 'id' in a:
                did = parse_id(a['id'])
            elif kind != 'INVOKE_FUNC' and m['name'].lower() in by_name:
                did = by_name[m['name'].lower()]
            else:
                did = next_id
            if did >= next_id:
                next_id = did + 1
            if kind != 'INVOKE_FUNC':
                by_name.setdefault(m['name'].lower(), did)
            out.append((m, kind, did))
        return out

    def cpp_name(self, m, kind):
        prefix = {'INVOKE_PROPERTYGET': 'get_', 'INVOKE_PROPERTYPUT': 'put_', 'INVOKE_PROPERTYPUTREF': 'putref_'}
        return prefix.get(kind, '') + m['name']

    def signature(self, m, kind):
        ps = []
        for p in m['params']:
            ty = self.types.classify(p['type'])
            ps.append(f"{cpp_param_type(ty, p['attrs'])} {p['name']}")
        ret = m['ret']
        if ret not in ('HRESULT', 'void'):
            raise IdlError(f"{m['name']}: methods return HRESULT")
        return f"virtual HRESULT {self.cpp_name(m, kind)}({', '.join(ps)}) = 0;"

    # ---- header
    def header(self):
        L = ['// Generated by tools/idlgen from ' + os.path.basename(self.path) + '; do not edit.', '#pragma once', '',
             '#include "atl/dispatch.h"']
        for h in self.imports:
            L.append(f'#include "{h}"')
        L.append('')
        # Thread messages cross native-only interfaces by pointer; win32/message.h defines them.
        if any(p['type'].rstrip('*').strip() == 'MSG' for it in self.lib['items'] if it['kind'] == 'interface'
               for m in it['methods'] for p in m['params']):
            L.append('struct MSG;')
            L.append('')
        if 'uuid' in self.lib['attrs']:
            L.append(f"inline constexpr GUID LIBID_{self.libname} = {guid_lit(self.lib['attrs']['uuid'])};")
        for it in self.lib['items']:
            if it['kind'] in ('interface', 'dispinterface', 'forward'):
                L.append(f"struct {it['name']};")
        L.append('')
        for it in self.lib['items']:
            k = it['kind']
            if k == 'enum':
                L.append(f"enum {it['name']} : int {{")
                for n, v in it['values']:
                    L.append(f"  {n} = {v},")
                L.append('};')
                L.append('')
            elif k in ('interface', 'dispinterface'):
                self.header_interface(L, it)
            elif k == 'coclass':
                if 'uuid' not in it['attrs']:
                    raise IdlError(f"coclass {it['name']} needs a uuid")
                L.append(f"inline constexpr CLSID CLSID_{it['name']} = {guid_lit(it['attrs']['uuid'])};")
                L.append(f"extern const atl::CoClassInfo coclass_{it['name']};")
                L.append('')
        return '\n'.join(L) + '\n'

    def header_interface(self, L, it):
        if 'uuid' not in it['attrs']:
            raise IdlError(f"interface {it['name']} needs a uuid")
        base = it['base']
        L.append(f"struct {it['name']} : {base} {{")
        L.append(f"  VLT_IID(\"{it['attrs']['uuid']}\");")
        L.append(f"  using base_type = {base};")
        if it['kind'] == 'interface':
            for m, kind, _ in self.members_of(it):
                L.append('  ' + self.signature(m, kind))
        if self.is_dispatch(it):
            L.append('  static const atl::DispInterfaceInfo& typeinfo();')
        L.append('};')
        L.append(f"inline constexpr IID IID_{it['name']} = {it['name']}::iid;")
        L.append('')

    def is_dispatch(self, it):
        return it['kind'] == 'dispinterface' or self.types.itfs.get(it['name']) == 'VT_DISPATCH'

    # ---- source
    def source(self, header_name):
        L = ['// Generated by tools/idlgen from ' + os.path.basename(self.path) + '; do not edit.',
             f'#include "{header_name}"', '', 'namespace {']
        infos = []
        for it in self.lib['items']:
            if it['kind'] in ('interface', 'dispinterface') and self.is_dispatch(it):
                self.source_interface(L, it)
                infos.append(it)
        L.append('}  // namespace')
        L.append('')
        local = {i['name'] for i in infos}
        for it in infos:
            n = it['name']
            base = it['base']
            base_ref = f"&{base}::typeinfo()" if base not in ('IDispatch', 'IUnknown', 'IDispatchEx') else 'nullptr'
            count = f"sizeof(k_{n}_members) / sizeof(k_{n}_members[0])" if self.member_rows.get(n) else '0'
            members = f"k_{n}_members" if self.member_rows.get(n) else 'nullptr'
            L.append(f"const atl::DispInterfaceInfo& {n}::typeinfo() {{")
            L.append(f"  static const atl::DispInterfaceInfo info{{{n}::iid, {u16(n)}, {base_ref}, {members}, {count}}};")
            L.append('  return info;')
            L.append('}')
            L.append('')
        for it in self.lib['items']:
            if it['kind'] != 'coclass':
                continue
            a = it['attrs']
            default_itf, source = None, None
            for mem in it['members']:
                ma = mem['attrs']
                if 'source' in ma:
                    if 'default' in ma or source is None:
                        source = mem['name']
                elif 'default' in ma or default_itf is None:
                    default_itf = mem['name']
            if 'noncreatable' in a:
                progid = vprogid = 'nullptr'
            else:
                vi = a.get('progid') or f"{self.module}.{it['name']}"
                ver = a.get('progidversion', '1')
                progid, vprogid = u16(f"{vi}.{ver}"), u16(vi)
            threading = u16(a.get('threading', 'Apartment'))
            dinfo = f"&{default_itf}::typeinfo()" if default_itf and self.types.itfs.get(default_itf) == 'VT_DISPATCH' else 'nullptr'
            src = f"&{source}::iid" if source else 'nullptr'
            L.append(f"const atl::CoClassInfo coclass_{it['name']}{{CLSID_{it['name']}, {u16(it['name'])}, {progid}, "
                     f"{vprogid}, {threading}, {dinfo}, {src}}};")
        return '\n'.join(L) + '\n'

    member_rows = {}

    def source_interface(self, L, it):
        if it['kind'] == 'dispinterface':
            n = it['name']
            rows = []
            for m, kind, did in self.members_of(it):
                prow = []
                for p in m['params']:
                    ty = self.types.classify(p['type'])
                    prow.append(f"{{{u16(p['name'])}, {ty['vt'] if ty['kind'] != 'variant' else 'VT_VARIANT'}, PARAMFLAG_FIN, nullptr}}")
                pname = f"k_{n}_{m['name']}_{did}_params".replace('-', 'm')
                if prow:
                    L.append(f"const atl::DispParamInfo {pname}[] = {{{', '.join(prow)}}};")
                rows.append(f"  {{{u16(m['name'])}, {did}, {kind}, {len(m['params'])}, {pname if prow else 'nullptr'}, "
                            f"VT_EMPTY, false, nullptr}},")
            self.member_rows[n] = rows
            if rows:
                L.append(f"const atl::DispMemberInfo k_{n}_members[] = {{")
                L.extend(rows)
                L.append('};')
            L.append('')
            return
        n = it['name']
        rows = []
        for idx, (m, kind, did) in enumerate(self.members_of(it)):
            params = m['params']
            retp = None
            if params and 'retval' in params[-1]['attrs']:
                retp = params[-1]
                params = params[:-1]
            vararg = 'vararg' in m['attrs']
            prow = []
            call_args = []
            pre = []
            for i, p in enumerate(params):
                ty = self.types.classify(p['type'])
                a = p['attrs']
                flags = []
                out = 'out' in a
                if 'in' in a or not out:
                    flags.append('PARAMFLAG_FIN')
                if out:
                    flags.append('PARAMFLAG_FOUT')
                if 'optional' in a:
                    flags.append('PARAMFLAG_FOPT')
                default = 'nullptr'
                if 'defaultvalue' in a:
                    flags.append('PARAMFLAG_FHASDEFAULT')
                    default = u16(str(a['defaultvalue']))
                if ty['kind'] == 'raw':
                    raise IdlError(f"{n}.{m['name']}: parameter type {p['type']} cannot be dispatched")
                depth = ty['depth']
                if out and depth != 1:
                    raise IdlError(f"{n}.{m['name']}: out parameter {p['name']} must be a pointer")
                vt = ty['vt']
                if ty['kind'] == 'variant':
                    if depth == 0:
                        call_args.append(f"a[{i}]")
                    else:
                        call_args.append(f"&a[{i}]")
                        if not out:
                            vt = '(VT_VARIANT | VT_BYREF)'
                elif ty['kind'] == 'itf':
                    if out:
                        call_args.append(f"reinterpret_cast<{ty['cpp']}*>(&a[{i}].{ty['member']})")
                    elif ty['itf'] in ('IDispatch', 'IUnknown'):
                        call_args.append(f"a[{i}].{ty['member']}")
                    else:
                        pre.append(f"  CComPtr<{ty['itf']}> q{i};")
                        pre.append(f"  if (a[{i}].{ty['member']} && FAILED(a[{i}].{ty['member']}->QueryInterface({ty['itf']}::iid, "
                                   f"reinterpret_cast<void**>(&q{i}.p)))) return DISP_E_TYPEMISMATCH;")
                        call_args.append(f"q{i}.p")
                else:
                    cast = f"static_cast<{ty['cpp']}>" if ty['kind'] == 'enum' else ''
                    if out:
                        target = f"&a[{i}].{ty['member']}"
                        call_args.append(f"reinterpret_cast<{ty['cpp']}*>({target})" if ty['kind'] == 'enum' else target)
                    elif depth:
                        call_args.append(f"&a[{i}].{ty['member']}")
                    else:
                        call_args.append(f"{cast}(a[{i}].{ty['member']})")
                prow.append(f"{{{u16(p['name'])}, {vt}, {'|'.join(flags) or '0'}, {default}}}")
            retvt = 'VT_EMPTY'
            post = []
            if retp:
                rty = self.types.classify(retp['type'])
                if rty['kind'] == 'raw' or rty['depth'] != 1:
                    raise IdlError(f"{n}.{m['name']}: retval must be a pointer to a dispatchable type")
                if rty['kind'] == 'variant':
                    retvt = 'VT_VARIANT'
                    pre.append('  VARIANT ret; VariantInit(&ret);')
                    call_args.append('&ret')
                    post.append('  if (r) *r = ret; else VariantClear(&ret);')
                else:
                    retvt = rty['vt']
                    pre.append(f"  {rty['cpp']} ret{{}};")
                    call_args.append('&ret')
                    if rty['kind'] == 'enum':
                        post.append("  if (r) { r->vt = VT_I4; r->lVal = static_cast<LONG>(ret); }")
                    elif rty['kind'] == 'itf':
                        post.append(f"  if (r) {{ r->vt = {rty['vt']}; r->{rty['member']} = ret; }} else if (ret) ret->Release();")
                    elif rty['kind'] == 'array':
                        post.append(f"  if (r) {{ r->vt = {rty['vt']}; r->parray = ret; }} else if (ret) SafeArrayDestroy(ret);")
                    elif rty['vt'] == 'VT_BSTR':
                        post.append("  if (r) { r->vt = VT_BSTR; r->bstrVal = ret; } else SysFreeString(ret);")
                    elif rty['vt'] == 'VT_DECIMAL':
                        post.append("  if (r) { r->decVal = ret; r->vt = VT_DECIMAL; }")
                    else:
                        post.append(f"  if (r) {{ r->vt = {rty['vt']}; r->{rty['member']} = ret; }}")
            fname = f"{n}_{idx}_{self.cpp_name(m, kind)}"
            if prow:
                L.append(f"const atl::DispParamInfo k_{fname}_params[] = {{{', '.join(prow)}}};")
            L.append(f"HRESULT {fname}(void* self, VARIANT* a, VARIANT* r) {{")
            if not params:
                L.append('  (void)a;')
            if not retp:
                L.append('  (void)r;')
            L.extend(pre)
            L.append(f"  HRESULT hr = static_cast<{n}*>(self)->{self.cpp_name(m, kind)}({', '.join(call_args)});")
            if post:
                L.append('  if (FAILED(hr)) {')
                if retp:
                    rty = self.types.classify(retp['type'])
                    if rty['kind'] == 'variant':
                        L.append('    VariantClear(&ret);')
                L.append('    return hr;')
                L.append('  }')
                L.extend(post)
            L.append('  return hr;')
            L.append('}')
            prm = f"k_{fname}_params" if prow else 'nullptr'
            rows.append(f"  {{{u16(m['name'])}, {did}, {kind}, {len(params)}, {prm}, {retvt}, "
                        f"{'true' if vararg else 'false'}, &{fname}}},")
        self.member_rows[n] = rows
        if rows:
            L.append(f"const atl::DispMemberInfo k_{n}_members[] = {{")
            L.extend(rows)
            L.append('};')
        L.append('')




def load(path, seen, types):
    """Parses path and (recursively) its imports, registering their types; -> library."""
    with open(path, encoding='utf-8') as f:
        lib = Parser(tokenize(f.read(), path), path).library()
    headers = []
    for it in lib['items']:
        if it['kind'] == 'import':
            ipath = os.path.join(os.path.dirname(path), it['file'])
            if not os.path.exists(ipath):
                raise IdlError(f"{path}: import {it['file']} not found")
            headers.append(os.path.splitext(os.path.basename(ipath))[0] + '.h')
            if ipath not in seen:
                seen.add(ipath)
                load(ipath, seen, types)
    for it in lib['items']:
        if it['kind'] == 'enum':
            types.enums.add(it['name'])
        elif it['kind'] in ('interface', 'dispinterface'):
            types.defs[it['name']] = it
            dual = it['kind'] == 'dispinterface' or 'dual' in it['attrs'] or \
                types.itfs.get(it['base']) == 'VT_DISPATCH' and it['base'] != 'IUnknown'
            types.itfs[it['name']] = 'VT_DISPATCH' if dual else 'VT_UNKNOWN'
        elif it['kind'] == 'forward':
            types.itfs.setdefault(it['name'], 'VT_DISPATCH')
    lib['headers'] = headers
    return lib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('idl')
    ap.add_argument('--header', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--depfile', help='writes the files read (the interface file and its imports) for the build')
    args = ap.parse_args()
    try:
        types = Types()
        seen = {os.path.abspath(args.idl)}
        lib = load(args.idl, seen, types)
        # forward declarations may have been guessed; the definitions decide
        g = Generator(lib, args.idl, types, lib['headers'])
        header = g.header()
        source = g.source(os.path.basename(args.header))
    except IdlError as e:
        print(f"idlgen: {e}", file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.header)), exist_ok=True)
    for path, text in ((args.header, header), (args.source, source)):
        old = None
        if os.path.exists(path):
            with open(path, encoding='utf-8') as f:
                old = f.read()
        if old != text:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    if args.depfile:
        write_depfile(args.depfile, [args.header, args.source], seen)
    return 0


def write_depfile(path, outputs, inputs):
    """Make's rule form: the outputs depend on every interface file read, imports included."""
    def esc(p):
        return os.path.abspath(p).replace('\\', '\\\\').replace(' ', '\\ ').replace('#', '\\#').replace('$', '$$')
    deps = sorted({os.path.abspath(p) for p in inputs})
    text = ' '.join(esc(o) for o in outputs) + ': ' + ' \\\n  '.join(esc(d) for d in deps) + '\n'
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    sys.exit(main())
