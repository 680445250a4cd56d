"""The interface generator: dispatch-id numbering, the dependency file, and its error paths."""
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

IDLGEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'idlgen.py')


class Generator(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(textwrap.dedent(text))
        return path

    def run_idlgen(self, idl, depfile=False):
        out = os.path.join(self.dir.name, 'out')
        args = [sys.executable, IDLGEN, idl, '--header', os.path.join(out, 'x.h'), '--source', os.path.join(out, 'x_i.cpp')]
        if depfile:
            args += ['--depfile', os.path.join(out, 'x.d')]
        return subprocess.run(args, capture_output=True, text=True), out

    def library(self, body, imports=''):
        return self.write('lib.vidl', '''
            [uuid(6A0B3C11-0000-4000-8000-000000000001), version(1.0), module("Test")]
            library TestLib
            {
            %s
            %s
            };
            ''' % (imports, textwrap.indent(textwrap.dedent(body), '    ')))

    def ids(self, body):
        """name -> [(id, kind)] of the generated dispatch tables."""
        r, out = self.run_idlgen(self.library(body))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, 'x_i.cpp'), encoding='utf-8') as f:
            src = f.read()
        rows = {}
        for name, did, kind in re.findall(r'\{u"(\w+)", (-?\d+), (INVOKE_\w+)', src):
            rows.setdefault(name, []).append((int(did), kind))
        return rows

    def test_ids_count_from_one_in_declaration_order_and_go_on_after_a_given_one(self):
        rows = self.ids('''
            [object, uuid(6A0B3C11-0000-4000-8000-000000000002), dual]
            interface IThing : IDispatch
            {
                HRESULT First();
                HRESULT Second();
                [id(20)] HRESULT Given();
                HRESULT After();
                [id(5)] HRESULT Lower();
                HRESULT Next();
                [propget] HRESULT Name([out, retval] BSTR* v);
                [propput] HRESULT Name([in] BSTR v);
            };
            ''')
        self.assertEqual(rows['First'], [(1, 'INVOKE_FUNC')])
        self.assertEqual(rows['Second'], [(2, 'INVOKE_FUNC')])
        self.assertEqual(rows['Given'], [(20, 'INVOKE_FUNC')])
        self.assertEqual(rows['After'], [(21, 'INVOKE_FUNC')])
        self.assertEqual(rows['Lower'], [(5, 'INVOKE_FUNC')])
        self.assertEqual(rows['Next'], [(22, 'INVOKE_FUNC')])  # never back below the highest
        # A property's get and put share one id.
        self.assertEqual(sorted(rows['Name']), [(23, 'INVOKE_PROPERTYGET'), (23, 'INVOKE_PROPERTYPUT')])

    def test_a_derived_interface_numbers_on_after_its_base_and_firstid_sets_the_start(self):
        rows = self.ids('''
            [object, uuid(6A0B3C11-0000-4000-8000-000000000003), dual]
            interface IBase : IDispatch
            {
                HRESULT One();
                [id(7)] HRESULT Seven();
            };
            [object, uuid(6A0B3C11-0000-4000-8000-000000000004), dual]
            interface IDerived : IBase
            {
                HRESULT Own();
            };
            [object, uuid(6A0B3C11-0000-4000-8000-000000000005), dual, firstid(0)]
            interface IList : IDispatch
            {
                [propget] HRESULT Item([in] long i, [out, retval] VARIANT* v);
                [propget] HRESULT Count([out, retval] long* n);
            };
            ''')
        self.assertIn((8, 'INVOKE_FUNC'), rows['Own'])
        self.assertEqual(rows['Item'], [(0, 'INVOKE_PROPERTYGET')])
        self.assertEqual(rows['Count'], [(1, 'INVOKE_PROPERTYGET')])

    def test_the_dependency_file_names_the_file_and_every_import(self):
        self.write('base.vidl', '''
            [uuid(6A0B3C11-0000-4000-8000-000000000010), version(1.0), module("Test")]
            library BaseLib
            {
                [object, uuid(6A0B3C11-0000-4000-8000-000000000011), dual]
                interface IShared : IDispatch { HRESULT Go(); };
            };
            ''')
        lib = self.library('''
            [object, uuid(6A0B3C11-0000-4000-8000-000000000012), dual]
            interface IUser : IDispatch { HRESULT Use([in] IShared* s); };
            ''', imports='import "base.vidl";')
        r, out = self.run_idlgen(lib, depfile=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, 'x.d'), encoding='utf-8') as f:
            text = f.read().replace('\\\n', ' ')
        targets, deps = text.split(': ', 1)
        self.assertEqual(targets.split(), [os.path.join(out, 'x.h'), os.path.join(out, 'x_i.cpp')])
        self.assertEqual(sorted(deps.split()), sorted([os.path.join(self.dir.name, 'base.vidl'), lib]))

    def test_errors_name_the_fault_and_write_nothing(self):
        itf = '''
            [object, uuid(6A0B3C11-0000-4000-8000-000000000020), dual]
            interface IBad : IDispatch
            {
                %s
            };
            '''
        cases = [
            ('HRESULT M([in] Frobnicator x);', "unknown type 'Frobnicator'"),
            ('long M();', 'methods return HRESULT'),
            ('HRESULT M([out] long x);', 'must be a pointer'),
            ('HRESULT M([out, retval] void** r);', 'retval must be a pointer to a dispatchable type'),
            ('HRESULT M() @;', 'unexpected character'),
        ]
        for method, message in cases:
            with self.subTest(method=method):
                r, out = self.run_idlgen(self.library(itf % method))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, 'x.h')))
        r, _ = self.run_idlgen(self.library('', imports='import "missing.vidl";'))
        self.assertEqual(r.returncode, 1)
        self.assertIn('import missing.vidl not found', r.stderr)
        r, _ = self.run_idlgen(self.library('''
            [object, dual]
            interface INoUuid : IDispatch { HRESULT M(); };
            '''))
        self.assertEqual(r.returncode, 1)
        self.assertIn('needs a uuid', r.stderr)


if __name__ == '__main__':
    unittest.main()
