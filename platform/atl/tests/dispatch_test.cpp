// The class registry and dispatch from type information, through a test in-process server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <vector>

#include "../../com/tests/values_fixture.h"
#include "VeltraneTest.h"
#include "atl/dispatch.h"
#include "atl/registrar.h"
#include "testsupport/home.h"
#include "win32/registry.h"

namespace {

HRESULT call_export(const char* name) {
  void* lib = dlopen(VLT_TESTLIB, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return E_FAIL;
  auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(lib, name));
  return fn ? fn() : E_FAIL;
}

class ClassRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(call_export("DllRegisterServer"), S_OK); }

  CComPtr<IDispatch> create(const char16_t* progid) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
    CComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d)), S_OK);
    return d;
  }
  DISPID id_of(IDispatch* d, const char16_t* name) {
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = 12345;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << vlt::to_utf8(name);
    return id;
  }
  // Invokes with arguments in natural order (reversed into DISPPARAMS here).
  HRESULT invoke(IDispatch* d, DISPID id, WORD flags, std::vector<CComVariant> args, VARIANT* result,
                 EXCEPINFO* excep = nullptr, UINT* argErr = nullptr) {
    std::vector<VARIANT> rev;
    for (auto it = args.rbegin(); it != args.rend(); ++it) rev.push_back(*it);
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    DISPPARAMS dp{rev.data(), isPut ? &put : nullptr, static_cast<UINT>(rev.size()), isPut ? 1u : 0u};
    return d->Invoke(id, IID_NULL, 0, flags, &dp, result, excep, argErr);
  }
};

TEST_F(ClassRegistry, WritesTheStandardClassKeys) {
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"VeltraneTest.TestObject\\CurVer", u""),
            std::u16string(u"VeltraneTest.TestObject.1"));
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"VeltraneTest.TestObject.1\\CLSID", u""),
            std::u16string(u"{7D1B3C20-5E8F-4A61-9B0D-2C4E6F8A1B10}"));
  auto server = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\{7D1B3C20-5E8F-4A61-9B0D-2C4E6F8A1B10}\\InprocServer32", u"");
  ASSERT_TRUE(server);
  EXPECT_NE(server->find(u"vlttestlib"), std::u16string::npos);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\{7D1B3C20-5E8F-4A61-9B0D-2C4E6F8A1B10}\\InprocServer32",
                                 u"ThreadingModel"),
            std::u16string(u"Apartment"));
  // The module's own script ran with %MODULE% replaced.
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\VeltraneTest", u"Module"), server);
  auto folder = vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\VeltraneTest", u"Folder");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder + u"/" + server->substr(server->rfind(u'/') + 1), *server);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\VeltraneTest", u"AppId"),
            std::u16string(u"{7D1B3C20-5E8F-4A61-9B0D-2C4E6F8A1BFF} 1.0.7"));
}

TEST_F(ClassRegistry, CreatesByProgIdVersionedProgIdAndCutLongProgIds) {
  CLSID a{}, b{}, c{};
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneTest.TestObject", &a), S_OK);
  ASSERT_EQ(CLSIDFromProgID(u"veltranetest.testobject.1", &b), S_OK);
  EXPECT_EQ(a, CLSID_TestObject);
  EXPECT_EQ(b, CLSID_TestObject);
  // ProgIDs are cut to 39 characters at registration and look-up alike; a versioned one keeps
  // its version.
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneTest.AVeryLongProgrammaticIdentifierName.1", &c), S_OK);
  EXPECT_EQ(c, CLSID_LongNamed);
  c = {};
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneTest.AVeryLongProgrammaticIde.1", &c), S_OK);
  EXPECT_EQ(c, CLSID_LongNamed);
  c = {};
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneTest.AVeryLongProgrammaticIdentifierName", &c), S_OK);
  EXPECT_EQ(c, CLSID_LongNamed);
  LPOLESTR progid = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestObject, &progid), S_OK);
  EXPECT_EQ(std::u16string(progid), u"VeltraneTest.TestObject.1");
  CoTaskMemFree(progid);
  // A class listed from its own source file is served and registered like the others.
  CComPtr<IDispatch> autoListed;
  EXPECT_EQ(autoListed.CoCreateInstance(u"VeltraneTest.AutoListed"), S_OK);
  CComPtr<ITestObject> native;
  ASSERT_EQ(native.CoCreateInstance(u"VeltraneTest.TestObject"), S_OK);
  CComBSTR name;
  ASSERT_EQ(native->get_Name(&name), S_OK);
  EXPECT_EQ(name, u"initial");
}

TEST_F(ClassRegistry, UnknownClassesAndProgIdsFail) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"VeltraneTest.Nothing", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"VeltraneTest.Nothing", &clsid), CO_E_CLASSSTRING);
  CComPtr<IUnknown> unk;
  EXPECT_EQ(CoCreateInstance("11111111-2222-3333-4444-555555555555"_guid, nullptr, CLSCTX_ALL, IUnknown::iid,
                             reinterpret_cast<void**>(&unk)),
            REGDB_E_CLASSNOTREG);
  // A class whose library is missing says so.
  vlt::reg::set_string(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555556}\\InprocServer32", u"",
                       u"/nonexistent/libnothing.so");
  EXPECT_EQ(CoCreateInstance("11111111-2222-3333-4444-555555555556"_guid, nullptr, CLSCTX_ALL, IUnknown::iid,
                             reinterpret_cast<void**>(&unk)),
            CO_E_DLLNOTFOUND);
}

TEST_F(ClassRegistry, UnregisterRemovesEverything) {
  // Looked up once first, so that a cache of the look-ups must notice the removal.
  CComPtr<IUnknown> before;
  ASSERT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&before)),
            S_OK);
  CLSID seen{};
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneTest.TestObject", &seen), S_OK);
  ASSERT_EQ(call_export("DllUnregisterServer"), S_OK);
  CComPtr<IUnknown> unk;
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&unk)),
            REGDB_E_CLASSNOTREG);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"VeltraneTest.TestObject", &clsid), CO_E_CLASSSTRING);
  EXPECT_FALSE(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\VeltraneTest", u"Module"));
  // The shared CLSID key is kept (NoRemove); only the classes' own keys went.
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(vlt::reg::subkeys(HKEY_CLASSES_ROOT, u"CLSID").empty());
}

TEST_F(ClassRegistry, RegistrationPersistsForAnotherProcess) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("VLT_KEEP_HOME", "1", 1);
    setenv("VLT_CHILD", "1", 1);
    std::string self = "/proc/self/exe";
    execl(self.c_str(), "child", "--gtest_filter=ChildProcess.CreatesRegisteredClassByProgId", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ChildProcess, CreatesRegisteredClassByProgId) {
  if (!getenv("VLT_CHILD")) GTEST_SKIP() << "runs as the child of RegistrationPersistsForAnotherProcess";
  for (const char16_t* progid : {u"VeltraneTest.TestObject", u"VeltraneTest.TestObject.1"}) {
    CComPtr<IDispatch> d;
    ASSERT_EQ(d.CoCreateInstance(progid), S_OK);
    CComVariant name;
    ASSERT_EQ(atl::GetPropertyByName(d, u"NAME", &name), S_OK);
    EXPECT_EQ(std::u16string(name.bstrVal), u"initial");
  }
}

TEST_F(ClassRegistry, NamesResolveInAnyCaseWithIdsInDeclarationOrder) {
  auto d = create(u"VeltraneTest.TestObject");
  struct { const char16_t* name; DISPID id; } rows[] = {
      {u"Name", 1}, {u"name", 1}, {u"ADD", 2}, {u"join", 3}, {u"Item", 0}, {u"count", 4},
      {u"Style", 5}, {u"child", 6}, {u"Fail", 7}, {u"swap", 8}, {u"Flag", 9}, {u"Sum", 10},
      {u"Extra", 11},  // the derived interface numbers on after its base
  };
  for (auto& r : rows) EXPECT_EQ(id_of(d, r.name), r.id) << vlt::to_utf8(r.name);
  std::u16string bad = u"NoSuchMember";
  LPOLESTR names[] = {bad.data()};
  DISPID id = 0;
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  CComVariant r;
  EXPECT_EQ(invoke(d, 777, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(invoke(d, 1, DISPATCH_METHOD, {CComVariant(1), CComVariant(2)}, &r), DISP_E_BADPARAMCOUNT);
}

TEST_F(ClassRegistry, InvokesWithOptionalArgumentsDefaultsAndCoercion) {
  auto d = create(u"VeltraneTest.TestObject.1");
  struct Row {
    const char16_t* member;
    std::vector<CComVariant> args;
    HRESULT hr;
    CComVariant expected;
  };
  std::vector<Row> rows = {
      {u"Add", {CComVariant(5)}, S_OK, CComVariant(6)},                          // b missing
      {u"Add", {CComVariant(5), CComVariant(7)}, S_OK, CComVariant(12)},
      {u"Add", {CComVariant(u"5"), CComVariant(u"7")}, S_OK, CComVariant(12)},  // text coerced to long
      {u"Add", {CComVariant(2.5), CComVariant(1)}, S_OK, CComVariant(3)},       // 2.5 rounds to even: 2
      {u"Add", {CComVariant(u"abc")}, DISP_E_TYPEMISMATCH, CComVariant()},
      {u"Add", {}, DISP_E_BADPARAMCOUNT, CComVariant()},
      {u"Add", {CComVariant::Missing()}, DISP_E_BADPARAMCOUNT, CComVariant()},
      {u"Join", {CComVariant(u"a")}, S_OK, CComVariant(u"a-?")},                  // default separator
      {u"Join", {CComVariant(u"a"), CComVariant(u"+"), CComVariant(u"b")}, S_OK, CComVariant(u"a+b")},
      {u"Join", {CComVariant(u"a"), CComVariant::Missing(), CComVariant(u"b")}, S_OK, CComVariant(u"a-b")},
      {u"Join", {CComVariant(3), CComVariant(true)}, S_OK, CComVariant(u"3-1?")},  // True as text is -1 (flags 0)
      {u"Flag", {CComVariant(u"true"), CComVariant(u"1.5"), CComVariant(25569.0)}, S_OK, CComVariant(u"on 15 25569")},
      {u"Sum", {}, S_OK, CComVariant(0.0)},
      {u"Sum", {CComVariant(1), CComVariant(u"2"), CComVariant(3.5)}, S_OK, CComVariant(6.5)},
  };
  for (auto& row : rows) {
    CComVariant result;
    UINT argErr = 99;
    HRESULT hr = invoke(d, id_of(d, row.member), DISPATCH_METHOD, row.args, &result, nullptr, &argErr);
    EXPECT_EQ(hr, row.hr) << vlt::to_utf8(row.member) << " with " << row.args.size() << " arguments";
    if (SUCCEEDED(hr) && SUCCEEDED(row.hr)) {
      EXPECT_EQ(result.vt, row.expected.vt) << vlt::to_utf8(row.member);
      EXPECT_EQ(VarCmp(&result, &row.expected, 0, 0), VARCMP_EQ) << vlt::to_utf8(row.member);
    }
    if (hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argErr, row.args.size() - 1);  // index within rgvarg
    }
  }
}

TEST_F(ClassRegistry, PropertiesDefaultMemberAndPutRef) {
  auto d = create(u"VeltraneTest.TestObject");
  CComVariant r;
  ASSERT_EQ(invoke(d, 1, DISPATCH_PROPERTYPUT, {CComVariant(u"renamed")}, nullptr), S_OK);
  ASSERT_EQ(invoke(d, 1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(std::u16string(r.bstrVal), u"renamed");
  // The default member answers DISPID_VALUE: obj(1) and obj.Item(1).
  CComVariant item;
  ASSERT_EQ(invoke(d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {CComVariant(1)}, &item), S_OK);
  EXPECT_EQ(item.lVal, 20);
  EXPECT_EQ(invoke(d, DISPID_VALUE, DISPATCH_PROPERTYGET, {CComVariant(9)}, &item), DISP_E_BADINDEX);
  // Enums travel as long.
  ASSERT_EQ(invoke(d, 5, DISPATCH_PROPERTYPUT, {CComVariant(2)}, nullptr), S_OK);
  CComVariant style;
  ASSERT_EQ(invoke(d, 5, DISPATCH_PROPERTYGET, {}, &style), S_OK);
  EXPECT_EQ(style.vt, VT_I4);
  EXPECT_EQ(style.lVal, 2);
  // putref of an object, read back as the same object.
  auto other = create(u"VeltraneTest.TestObject");
  ASSERT_EQ(invoke(d, 6, DISPATCH_PROPERTYPUTREF, {CComVariant(static_cast<IDispatch*>(other))}, nullptr), S_OK);
  CComVariant child;
  ASSERT_EQ(invoke(d, 6, DISPATCH_PROPERTYGET, {}, &child), S_OK);
  ASSERT_EQ(child.vt, VT_DISPATCH);
  EXPECT_TRUE(IsSameObject(child.pdispVal, other));
  // A put without the named DISPID_PROPERTYPUT argument is refused as COM does.
  std::vector<VARIANT> arg{CComVariant(u"x")};
  DISPPARAMS dp{arg.data(), nullptr, 1, 0};
  EXPECT_NE(d->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(ClassRegistry, FailuresCarryTheirDescription) {
  auto d = create(u"VeltraneTest.TestObject");
  EXCEPINFO ex{};
  CComVariant r;
  EXPECT_EQ(invoke(d, 7, DISPATCH_METHOD, {CComVariant(u"it broke")}, &r, &ex), DISP_E_EXCEPTION);
  EXPECT_EQ(ex.scode, E_INVALIDARG);
  ASSERT_NE(ex.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(ex.bstrDescription), u"it broke");
  SysFreeString(ex.bstrDescription);
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrHelpFile);
  // Without EXCEPINFO the method's own HRESULT comes back.
  EXPECT_EQ(invoke(d, 7, DISPATCH_METHOD, {CComVariant(u"again")}, &r), E_INVALIDARG);
  EXPECT_EQ(atl::TakeErrorDescription(), u"again");
}

TEST_F(ClassRegistry, ByReferenceArgumentsAreWrittenBack) {
  auto d = create(u"VeltraneTest.TestObject");
  CComVariant a(21), out;
  VARIANT refA, refOut;
  refA.vt = VT_BYREF | VT_VARIANT;
  refA.pvarVal = &a;
  refOut.vt = VT_BYREF | VT_VARIANT;
  refOut.pvarVal = &out;
  VARIANT args[] = {refOut, refA};  // reversed
  DISPPARAMS dp{args, nullptr, 2, 0};
  ASSERT_EQ(d->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(a.bstrVal), u"swapped");
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 42);
}

// Arguments given in their declared types reach the method as they stand, on a shorter path; the
// same values must arrive exactly as they do through the general one (by reference, or beside an
// argument that needs converting).
TEST_F(ClassRegistry, ArgumentsOfTheDeclaredTypesArriveAsThroughTheGeneralPath) {
  using namespace vlt::test;
  auto d = create(u"VeltraneTest.TestObject");
  DISPID echo = id_of(d, u"Echo");
  CountedDispatch other;
  CComVariant self(static_cast<IDispatch*>(d));
  CComVariant none;
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  CComVariant nullText;
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  CComVariant withNul;
  withNul.vt = VT_BSTR;
  withNul.bstrVal = SysAllocStringLen(u"a\0\u00e9", 3);
  const std::vector<std::vector<CComVariant>> rows = {
      {i2(0), i4(0), r4(0), r8(0), cy(0), date(0), str(u""), boolean(false), ui1(0), i8(0), ui4(0), none},
      {i2(SHRT_MIN), i4(INT_MIN), r4(-0.0f), r8(std::nan("")), cy(LLONG_MAX), date(-657434.0), withNul,
       boolean(true), ui1(255), i8(LLONG_MIN), ui4(UINT_MAX), self},
      {i2(7), i4(123456), r4(1.5f), r8(1e308), cy(-15000), date(45000.25), nullText,
       typed(VT_BOOL, static_cast<VARIANT_BOOL>(1)), ui1(1), i8(1), ui4(1),
       CComVariant(static_cast<IDispatch*>(&other))},
  };
  auto call = [&](const std::vector<CComVariant>& args) {
    CComVariant r;
    EXPECT_EQ(invoke(d, echo, DISPATCH_METHOD, args, &r), S_OK);
    return r.vt == VT_BSTR && r.bstrVal ? vlt::to_utf8(r.bstrVal) : std::string("(no text)");
  };
  for (size_t row = 0; row < rows.size(); ++row) {
    const auto& args = rows[row];
    std::string direct = call(args);
    // Every argument by reference to a VARIANT of the declared type.
    std::vector<CComVariant> values(args.begin(), args.end());
    std::vector<CComVariant> byVariant;
    for (auto& v : values) {
      CComVariant ref;
      ref.vt = VT_BYREF | VT_VARIANT;
      ref.pvarVal = &v;
      byVariant.push_back(ref);
    }
    EXPECT_EQ(call(byVariant), direct) << "row " << row;
    // One argument at a time as a typed reference, which needs converting; the others as they are.
    for (size_t k = 0; k < args.size(); ++k) {
      std::vector<CComVariant> mixed(args.begin(), args.end());
      CComVariant ref;
      ref.vt = static_cast<VARTYPE>(VT_BYREF | values[k].vt);
      ref.byref = &values[k].llVal;
      mixed[k] = ref;
      EXPECT_EQ(call(mixed), direct) << "row " << row << ", argument " << k;
    }
  }
  // Lent to the calls, the object keeps only the row's own reference.
  EXPECT_EQ(other.refs.load(), 2u);
}

// Small members called with arguments of their declared types take the inline path; each row is
// called so and again with every argument by reference (which only the general path takes), and
// both must answer the same.
TEST_F(ClassRegistry, TheInlinePathAnswersAsTheGeneralOne) {
  auto d = create(u"VeltraneTest.TestObject");
  constexpr WORD kMethod = DISPATCH_METHOD, kGet = DISPATCH_PROPERTYGET, kEither = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  struct Row {
    const char16_t* member;
    WORD flags;
    std::vector<CComVariant> args;
    HRESULT hr;
    CComVariant expected;
    HRESULT scode = S_OK;  // of DISP_E_EXCEPTION, with the method's description
    const char16_t* description = u"";
  };
  using vlt::test::i4;
  const std::vector<Row> rows = {
      {u"Flag", kMethod, {CComVariant(true), CComVariant(1.5), vlt::test::date(25569.0)}, S_OK, CComVariant(u"on 15 25569")},
      {u"Flag", kMethod, {i4(1), CComVariant(1.5), vlt::test::date(25569.0)}, S_OK, CComVariant(u"on 15 25569")},
      {u"Flag", kMethod, {CComVariant(true), CComVariant(1.5)}, DISP_E_BADPARAMCOUNT, CComVariant()},
      {u"Flag", kGet, {CComVariant(true), CComVariant(1.5), vlt::test::date(25569.0)}, DISP_E_MEMBERNOTFOUND, CComVariant()},
      {u"Item", kEither, {i4(1)}, S_OK, i4(20)},
      {u"Item", kGet, {i4(1)}, S_OK, i4(20)},
      {u"Item", kGet, {i4(9)}, DISP_E_EXCEPTION, CComVariant(), DISP_E_BADINDEX, u"index out of range"},
      {u"Count", kMethod, {}, S_OK, i4(3)},
      {u"Fail", kMethod, {CComVariant(u"no")}, DISP_E_EXCEPTION, CComVariant(), E_INVALIDARG, u"no"},
      {u"Fail", kGet, {CComVariant(u"no")}, DISP_E_MEMBERNOTFOUND, CComVariant()},
  };
  for (const Row& row : rows) {
    DISPID id = id_of(d, row.member);
    for (bool byRef : {false, true}) {
      std::vector<CComVariant> values(row.args), args;
      for (auto& v : values) {
        CComVariant ref;
        ref.vt = VT_BYREF | VT_VARIANT;
        ref.pvarVal = &v;
        args.push_back(byRef ? ref : v);
      }
      std::string what = vlt::to_utf8(row.member) + (byRef ? " by reference" : " as given");
      CComVariant r;
      EXCEPINFO ex{};
      HRESULT hr = invoke(d, id, row.flags, args, &r, &ex);
      EXPECT_EQ(hr, row.hr) << what;
      if (hr == DISP_E_EXCEPTION) {
        EXPECT_EQ(ex.scode, row.scode) << what;
        EXPECT_EQ(ex.bstrDescription ? std::u16string(ex.bstrDescription) : u"", row.description) << what;
      }
      SysFreeString(ex.bstrDescription);
      SysFreeString(ex.bstrSource);
      SysFreeString(ex.bstrHelpFile);
      if (SUCCEEDED(row.hr)) {
        EXPECT_EQ(r.vt, row.expected.vt) << what;
        EXPECT_EQ(VarCmp(&r, &row.expected, 0, 0), VARCMP_EQ) << what;
      }
    }
  }
  // Arguments announced but not given are refused on either path.
  DISPPARAMS broken{nullptr, nullptr, 1, 0};
  CComVariant r;
  EXPECT_EQ(d->Invoke(id_of(d, u"Item"), IID_NULL, 0, kGet, &broken, &r, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ClassRegistry, TypeInformationDescribesTheInterface) {
  auto d = create(u"VeltraneTest.TestObject");
  UINT n = 0;
  ASSERT_EQ(d->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  CComPtr<ITypeInfo> ti;
  ASSERT_EQ(d->GetTypeInfo(0, 0, &ti), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ITestObject2);
  EXPECT_GE(attr->cFuncs, 14);
  ti->ReleaseTypeAttr(attr);
  BSTR names[4] = {};
  UINT got = 0;
  ASSERT_EQ(ti->GetNames(3, names, 4, &got), S_OK);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::u16string(names[0]), u"Join");
  EXPECT_EQ(std::u16string(names[2]), u"separator");
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
}

TEST(Registrar, MalformedScriptsChangeNothing) {
  const char16_t* bad[] = {
      u"HKCU { Software { VeltraneBad = s 'x' { ",  // missing braces
      u"HKXX { Key }",                                // unknown root
      u"HKCU { Key = z 'x' }",                        // unknown type
      u"HKCU { Key = d 'abc' }",                      // bad number
      u"HKCU { Key = s '%NOPE%' }",                   // no replacement
  };
  for (auto* s : bad) {
    EXPECT_TRUE(FAILED(atl::RunRegistryScript(s, {}, true))) << vlt::to_utf8(s);
    EXPECT_FALSE(atl::TakeErrorDescription().empty());
  }
  EXPECT_TRUE(vlt::reg::subkeys(HKEY_CURRENT_USER, u"Software").empty());
}

TEST(Registrar, WritesTypedValuesAndRemovesWhatItWrote) {
  const char16_t* script =
      u"HKCU\n{\n  NoRemove Software\n  {\n    ForceRemove 'Veltrane Test' = s 'It''s %WHAT%'\n    {\n"
      u"      val Count = d '0x10'\n      val Big = q '4294967296'\n      val Raw = b '00FF'\n"
      u"      Sub { val Path = e '%%HOME%%' }\n    }\n  }\n}\n";
  ASSERT_EQ(atl::RunRegistryScript(script, {{u"WHAT", u"a 'test'"}}, true), S_OK);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"Software\\Veltrane Test", u""), std::u16string(u"It's a 'test'"));
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Veltrane Test", u"Count"), 16u);
  ASSERT_EQ(atl::RunRegistryScript(script, {{u"WHAT", u"x"}}, false), S_OK);
  EXPECT_TRUE(vlt::reg::subkeys(HKEY_CURRENT_USER, u"Software").empty());
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_SUCCESS);  // NoRemove kept
  RegCloseKey(k);
}

}  // namespace
