// The automation objects: created by ProgID, driven natively and by name, as their callers do.
#include <cstring>

#include "ado/automation.h"
#include "atl/module.h"
#include "core_schema.h"
#include "fixture.h"

extern "C" HRESULT DllRegisterServer();

namespace vlt::ado::test {
namespace {

class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, DllRegisterServer());
    path = fresh_path();
    conn_string = u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + vlt::from_utf8(path) +
                  u"\";\t\t\t\t\t  Mode=ReadWrite|Share Deny None;Persist Security Info=False;\t\t\t\t\t  "
                  u"Jet OLEDB:Database Password=pw;Locale Identifier=1033;OLE DB Services=-2;";
  }
  void TearDown() override { pool_flush(); }
  CComPtr<_Connection> open_connection() {
    CComPtr<_Connection> c;
    EXPECT_EQ(S_OK, c.CoCreateInstance(u"ADODB.Connection"));
    CComBSTR cs(conn_string);
    EXPECT_EQ(S_OK, c->Open(cs, CComBSTR(u""), CComBSTR(u""), -1));
    return c;
  }
  // The data file made as the programs make it: through the ADOX catalog.
  void create_by_catalog() {
    CComPtr<_Catalog> cat;
    ASSERT_EQ(S_OK, cat.CoCreateInstance(CLSID_Catalog));
    CComVariant created;
    ASSERT_EQ(S_OK, cat->Create(CComBSTR(conn_string), &created));
  }
  long execute(_Connection* c, std::u16string_view sql) {
    CComVariant rows;
    CComPtr<_Recordset> none;
    HRESULT hr = c->Execute(CComBSTR(sql), &rows, adCmdText | adExecuteNoRecords, &none);
    EXPECT_EQ(S_OK, hr) << vlt::to_utf8(sql) << ": " << vlt::to_utf8(atl::TakeErrorDescription());
    return rows.vt == VT_I4 ? rows.lVal : -99;
  }
  std::string path;
  std::u16string conn_string;
};

TEST_F(Automation, CatalogCreatesAnEncryptedFileAndRefusesAnExistingOne) {
  CComPtr<_Catalog> cat;
  ASSERT_EQ(S_OK, cat.CoCreateInstance(u"ADOX.Catalog"));
  CComVariant conn;
  ASSERT_EQ(S_OK, cat->Create(CComBSTR(conn_string), &conn));
  ASSERT_EQ(VT_DISPATCH, conn.vt);
  std::string bytes = file_bytes(path);
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(std::string::npos, bytes.find("SQLite format 3"));
  CComVariant again;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), cat->Create(CComBSTR(conn_string), &again));
  EXPECT_FALSE(atl::TakeErrorDescription().empty());
  EXPECT_EQ(bytes, file_bytes(path));
}

TEST_F(Automation, ConnectionAndRecordsetWorkAsTheirCallersUseThem) {
  ASSERT_NO_FATAL_FAILURE(create_by_catalog());
  CComPtr<_Connection> c = open_connection();
  execute(c, u"create table VLT_PluginData (Id COUNTER (1,1) PRIMARY KEY, PluginGuid guid,ItemName varchar(50),ItemValue IMAGE)");
  LONG level = 0;
  ASSERT_EQ(S_OK, c->BeginTrans(&level));
  EXPECT_EQ(1, level);

  // The key/value store's pattern: static, optimistic, client cursor; AddNew, field puts, Update.
  CComPtr<_Recordset> rs;
  ASSERT_EQ(S_OK, rs.CoCreateInstance(u"ADODB.Recordset"));
  ASSERT_EQ(S_OK, rs->put_CursorLocation(adUseClient));
  CComVariant source(u"select * from VLT_PluginData where PluginGuid='{00000000-0000-0000-0000-000000000000}' and ItemName='a'");
  CComVariant active(static_cast<IDispatch*>(c.p));
  ASSERT_EQ(S_OK, rs->Open(source, active, adOpenStatic, adLockOptimistic, adCmdText));
  ASSERT_EQ(S_OK, rs->put_PageSize(2147483647));
  VARIANT_BOOL eof = VARIANT_FALSE;
  rs->get_EOF(&eof);
  EXPECT_EQ(VARIANT_TRUE, eof);
  ASSERT_EQ(S_OK, rs->AddNew(CComVariant::Missing(), CComVariant::Missing()));
  CComPtr<Fields> fields;
  ASSERT_EQ(S_OK, rs->get_Fields(&fields));
  CComPtr<Field> guid, name, value;
  ASSERT_EQ(S_OK, fields->get_Item(CComVariant(u"PluginGuid"), &guid));
  ASSERT_EQ(S_OK, fields->get_Item(CComVariant(u"itemname"), &name));
  ASSERT_EQ(S_OK, fields->get_Item(CComVariant(3), &value));
  EXPECT_EQ(S_OK, guid->put_Value(CComVariant(u"{00000000-0000-0000-0000-000000000000}")));
  EXPECT_EQ(S_OK, name->put_Value(CComVariant(u"a")));
  CComVariant blob;
  blob.vt = VT_ARRAY | VT_UI1;
  blob.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  std::memcpy(blob.parray->pvData, "\x03\x00\x07", 3);
  EXPECT_EQ(S_OK, value->put_Value(blob));
  ASSERT_EQ(S_OK, rs->Update(CComVariant::Missing(), CComVariant::Missing()));
  ASSERT_EQ(S_OK, rs->Close());
  ASSERT_EQ(S_OK, c->CommitTrans());
  EXPECT_EQ(XACT_E_NOTRANSACTION, c->RollbackTrans());
  EXPECT_FALSE(atl::TakeErrorDescription().empty());

  // Read back through Execute, typed as ADO types them.
  CComPtr<_Recordset> back;
  CComVariant rows;
  ASSERT_EQ(S_OK, c->Execute(CComBSTR(u"select Id, PluginGuid, ItemValue from VLT_PluginData"), &rows, adCmdText, &back));
  ASSERT_TRUE(back);
  CComVariant id, g, bytes;
  EXPECT_EQ(S_OK, back->get_Collect(CComVariant(0), &id));
  EXPECT_EQ(S_OK, back->get_Collect(CComVariant(u"PluginGuid"), &g));
  EXPECT_EQ(S_OK, back->get_Collect(CComVariant(2), &bytes));
  EXPECT_EQ(VT_I4, id.vt);
  ASSERT_EQ(VT_BSTR, g.vt);
  EXPECT_EQ(std::u16string(u"{00000000-0000-0000-0000-000000000000}"), vlt::view(g.bstrVal));
  ASSERT_EQ(VT_ARRAY | VT_UI1, bytes.vt);
  EXPECT_EQ(0, std::memcmp(bytes.parray->pvData, "\x03\x00\x07", 3));
  CComVariant missing_field;
  EXPECT_EQ(ADO_E_ITEMNOTFOUND, back->get_Collect(CComVariant(u"Nope"), &missing_field));

  // A GUID column refuses a value that is no GUID: the put and the Update fail, nothing is stored.
  CComPtr<_Recordset> bad;
  ASSERT_EQ(S_OK, bad.CoCreateInstance(CLSID_Recordset));
  ASSERT_EQ(S_OK, bad->Open(CComVariant(u"select * from VLT_PluginData"), active, adOpenStatic, adLockOptimistic, adCmdText));
  ASSERT_EQ(S_OK, bad->AddNew(CComVariant(u"ItemName"), CComVariant(u"b")));
  EXPECT_EQ(DB_E_ERRORSOCCURRED, bad->put_Collect(CComVariant(u"PluginGuid"), CComVariant(u"not-a-guid")));
  EXPECT_EQ(DB_E_ERRORSOCCURRED, bad->Update(CComVariant::Missing(), CComVariant::Missing()));
  bad->CancelUpdate();
  // AddNew with a list of fields and a list of values.
  SAFEARRAY* names = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  SAFEARRAY* vals = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i0 = 0, i1 = 1;
  CComVariant n0(u"ItemName"), n1(u"PluginGuid"), v0(u"listed"), v1(u"{11111111-2222-3333-4444-555555555555}");
  SafeArrayPutElement(names, &i0, &n0);
  SafeArrayPutElement(names, &i1, &n1);
  SafeArrayPutElement(vals, &i0, &v0);
  SafeArrayPutElement(vals, &i1, &v1);
  CComVariant fl, vl;
  fl.vt = VT_ARRAY | VT_VARIANT;
  fl.parray = names;
  vl.vt = VT_ARRAY | VT_VARIANT;
  vl.parray = vals;
  ASSERT_EQ(S_OK, bad->AddNew(fl, vl));
  // A value given by reference (as scripts pass their variables) is stored as what it refers to.
  CComBSTR target(u"by reference");
  VARIANT ref;
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &target.m_str;
  EXPECT_EQ(S_OK, bad->put_Collect(CComVariant(u"ItemName"), ref));
  ASSERT_EQ(S_OK, bad->Update(CComVariant::Missing(), CComVariant::Missing()));
  CComVariant stored;
  EXPECT_EQ(S_OK, bad->get_Collect(CComVariant(u"ItemName"), &stored));
  ASSERT_EQ(VT_BSTR, stored.vt);
  EXPECT_EQ(std::u16string(u"by reference"), vlt::view(stored.bstrVal));
  ASSERT_EQ(S_OK, bad->Delete(adAffectCurrent));
  LONG count = 0;
  bad->get_RecordCount(&count);
  EXPECT_EQ(1, count);
  EXPECT_EQ(1, execute(c, u"update VLT_PluginData set ItemName='c'"));
  // Without adExecuteNoRecords a command answers a closed recordset.
  CComPtr<_Recordset> closed;
  CComVariant n;
  ASSERT_EQ(S_OK, c->Execute(CComBSTR(u"delete from VLT_PluginData where ItemName='none'"), &n, adCmdText, &closed));
  ASSERT_TRUE(closed);
  LONG state = -1;
  closed->get_State(&state);
  EXPECT_EQ(adStateClosed, state);
  EXPECT_EQ(0, n.lVal);
  ASSERT_EQ(S_OK, c->Close());
  EXPECT_EQ(ADO_E_OBJECTCLOSED, c->BeginTrans(&level));
}

TEST_F(Automation, RecordsetAnswersThroughIDispatchAsUnderscoreRecordset) {
  ASSERT_NO_FATAL_FAILURE(create_by_catalog());
  CComPtr<_Connection> c = open_connection();
  execute(c, u"create table T (Id COUNTER (1,1) PRIMARY KEY, N long, On_ bit, D datetime)");
  for (int i = 1; i <= 25; ++i)
    execute(c, u"insert into T (N, On_, D) values (" + vlt::from_utf8(std::to_string(i)) + u", true, #1/1/2024#)");
  CComPtr<IDispatch> rs;
  ASSERT_EQ(S_OK, rs.CoCreateInstance(u"ADODB.Recordset"));
  CComPtr<_Recordset> typed = rs.As<_Recordset>();
  ASSERT_TRUE(typed);
  CComVariant args[] = {CComVariant(u"select * from T order by N"), CComVariant(static_cast<IDispatch*>(c.p)),
                        CComVariant(3), CComVariant(3), CComVariant(1)};
  ASSERT_EQ(S_OK, atl::InvokeByName(rs, u"Open", DISPATCH_METHOD, args, 5, nullptr));
  ASSERT_EQ(S_OK, atl::PutPropertyByName(rs, u"PageSize", CComVariant(10)));
  ASSERT_EQ(S_OK, atl::PutPropertyByName(rs, u"AbsolutePage", CComVariant(2)));
  CComVariant count, fields, first, on, d;
  ASSERT_EQ(S_OK, atl::GetPropertyByName(rs, u"RecordCount", &count));
  EXPECT_EQ(25, count.lVal);
  ASSERT_EQ(S_OK, atl::GetPropertyByName(rs, u"Fields", &fields));
  ASSERT_EQ(VT_DISPATCH, fields.vt);
  CComVariant index(1), item;
  ASSERT_EQ(S_OK, atl::InvokeByName(fields.pdispVal, u"Item", DISPATCH_PROPERTYGET, &index, 1, &item));
  ASSERT_EQ(S_OK, atl::GetPropertyByName(item.pdispVal, u"Value", &first));
  EXPECT_EQ(VT_I4, first.vt);
  EXPECT_EQ(11, first.lVal);
  CComVariant i2(2), i3(3), f2, f3;
  ASSERT_EQ(S_OK, atl::InvokeByName(fields.pdispVal, u"Item", DISPATCH_PROPERTYGET, &i2, 1, &f2));
  ASSERT_EQ(S_OK, atl::GetPropertyByName(f2.pdispVal, u"Value", &on));
  EXPECT_EQ(VT_BOOL, on.vt);
  EXPECT_EQ(VARIANT_TRUE, on.boolVal);
  ASSERT_EQ(S_OK, atl::InvokeByName(fields.pdispVal, u"Item", DISPATCH_PROPERTYGET, &i3, 1, &f3));
  ASSERT_EQ(S_OK, atl::GetPropertyByName(f3.pdispVal, u"Value", &d));
  EXPECT_EQ(VT_DATE, d.vt);
  EXPECT_EQ(45292.0, d.date);
  // Collect by index or name, as the loads of entity sets read it; a missing field or argument
  // fails as the general dispatch fails it.
  struct Read {
    CComVariant key;
    HRESULT hr;
    VARTYPE vt;
    LONG n;
  } reads[] = {{CComVariant(1), S_OK, VT_I4, 11},           {CComVariant(u"n"), S_OK, VT_I4, 11},
               {CComVariant(2.0), S_OK, VT_BOOL, VARIANT_TRUE}, {CComVariant(u"Nope"), DISP_E_EXCEPTION, VT_EMPTY, 0},
               {CComVariant(9), DISP_E_EXCEPTION, VT_EMPTY, 0},  {CComVariant::Missing(), DISP_E_BADPARAMCOUNT, VT_EMPTY, 0}};
  DISPID collect = 0;
  LPOLESTR collectName = const_cast<LPOLESTR>(u"Collect");
  ASSERT_EQ(S_OK, rs->GetIDsOfNames(IID_NULL, &collectName, 1, 0, &collect));
  for (const Read& r : reads) {
    for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET)}) {
      SCOPED_TRACE("read " + std::to_string(&r - reads) + " flags " + std::to_string(flags));
      VARIANT key = r.key;
      DISPPARAMS dp{&key, nullptr, 1, 0};
      CComVariant got;
      EXCEPINFO ex{};
      EXPECT_EQ(r.hr, rs->Invoke(collect, IID_NULL, 0, flags, &dp, &got, &ex, nullptr));
      EXPECT_EQ(r.vt, got.vt);
      if (r.vt == VT_I4) EXPECT_EQ(r.n, got.lVal);
      if (r.vt == VT_BOOL) EXPECT_EQ(r.n, got.boolVal);
      if (r.hr == DISP_E_EXCEPTION) EXPECT_NE(nullptr, ex.bstrDescription);
      SysFreeString(ex.bstrDescription);
      SysFreeString(ex.bstrSource);
      SysFreeString(ex.bstrHelpFile);
    }
  }
  // Past the end fails, with a description.
  EXPECT_EQ(ADO_E_INVALIDARGUMENT, typed->put_AbsolutePage(4));
  EXPECT_FALSE(atl::TakeErrorDescription().empty());
}

TEST_F(Automation, DaoCompactsIntoANewFileWithTheNewPassword) {
  ASSERT_NO_FATAL_FAILURE(create_by_catalog());
  {
    CComPtr<_Connection> c = open_connection();
    execute(c, u"create table T (N long)");
    execute(c, u"insert into T values (7)");
    c->Close();
  }
  pool_flush();
  CComPtr<_DBEngine> dao;
  ASSERT_EQ(S_OK, dao.CoCreateInstance(u"DAO.DBEngine.36"));
  std::string target = fresh_path("compacted");
  HRESULT hr = dao->CompactDatabase(CComBSTR(vlt::from_utf8(path)), CComBSTR(vlt::from_utf8(target)),
                                    CComVariant(u";LANGID=0x0409;CP=1252;COUNTRY=0;pwd=new;pass"), CComVariant(64),
                                    CComVariant(u";pwd=pw"));
  ASSERT_EQ(S_OK, hr) << vlt::to_utf8(atl::TakeErrorDescription());
  auto conn = Connection::open(target, u"new;pass");
  EXPECT_EQ(Value::i4(7), conn->open_recordset(u"select N from T")->value(0));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
            dao->CompactDatabase(CComBSTR(vlt::from_utf8(path)), CComBSTR(vlt::from_utf8(target)), CComVariant(u""),
                                 CComVariant(64), CComVariant(u";pwd=pw")));
}

TEST_F(Automation, CoreSchemaRunsThroughExecuteWithTheCallersFlags) {
  ASSERT_NO_FATAL_FAILURE(create_by_catalog());
  CComPtr<_Connection> c = open_connection();
  LONG level = 0;
  c->BeginTrans(&level);
  for (const std::u16string& sql : CoreSchema()) execute(c, sql);
  for (const char16_t* sql : kOptionsSchema) execute(c, sql);
  EXPECT_EQ(S_OK, c->CommitTrans());
  CComPtr<_Recordset> rs;
  CComVariant rows;
  ASSERT_EQ(S_OK, c->Execute(CComBSTR(u"select count(*) from VLT_V_Item"), &rows, adCmdText, &rs));
  CComVariant n;
  ASSERT_EQ(S_OK, rs->get_Collect(CComVariant(0), &n));
  EXPECT_EQ(0, n.lVal);
}

TEST_F(Automation, ReleasingTheDataSourceLetsGoOfTheFile) {
  create_file(path, u"pw");
  open_connection()->Close();
  EXPECT_EQ(1u, pool_idle_count(path));
  CComPtr<IDataInitialize> init;
  ASSERT_EQ(S_OK, init.CoCreateInstance("2206CDB0-19C1-11D1-89E0-00C04FD7A829"_guid, nullptr, CLSCTX_INPROC_SERVER));
  CComPtr<IUnknown> unk;
  ASSERT_EQ(S_OK, init->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, conn_string.c_str(), IDBInitialize::iid, &unk));
  CComPtr<IDBInitialize> ds = unk.As<IDBInitialize>();
  ASSERT_TRUE(ds);
  EXPECT_EQ(S_OK, ds->Initialize());
  EXPECT_EQ(S_OK, ds->Uninitialize());
  EXPECT_EQ(0u, pool_idle_count(path));
}

TEST(ConnectionStrings, PartsAreReadAsOleDbReadsThem) {
  struct Case {
    const char16_t* text;
    const char* path;
    const char16_t* password;
  };
  const Case cases[] = {
      {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/d/a.vlt\";\t\t Mode=x;Jet OLEDB:Database Password=pw;", "/d/a.vlt", u"pw"},
      {u"Provider='Microsoft.JET.OLEDB.4.0';Data source =\"/d/b c.vlt\";Locale Identifier=1033", "/d/b c.vlt", u""},
      {u"data source=/d/c.vlt;jet oledb:database password='a;b''c'", "/d/c.vlt", u"a;b'c"},
      {u"Jet OLEDB:Database Password=\"x\"\"y\";Data Source=/e.vlt", "/e.vlt", u"x\"y"},
  };
  EXPECT_TRUE(parse_connection_string(u"Data Source=/a.vlt;Mode=Read").read_only);
  EXPECT_FALSE(parse_connection_string(u"Data Source=/a.vlt;Mode=ReadWrite|Share Deny None").read_only);
  EXPECT_FALSE(parse_connection_string(u"Data Source=/a.vlt").read_only);
  for (const Case& c : cases) {
    ConnectionTarget t = parse_connection_string(c.text);
    EXPECT_EQ(c.path, t.path);
    EXPECT_EQ(std::u16string(c.password), t.password);
  }
  EXPECT_EQ(u"", locale_password(u";LANGID=0x0409;CP=1252;COUNTRY=0"));
  EXPECT_EQ(u"", locale_password(u";LANGID=0x0409;CP=1252;COUNTRY=0;pwd="));
  EXPECT_EQ(u"se;cret", locale_password(u";pwd=se;cret"));
}

// Mode=Read holds however the connection string reaches the engine.
TEST_F(Automation, ModeReadIsReadOnlyOnEveryPathThatOpens) {
  ASSERT_NO_FATAL_FAILURE(create_by_catalog());
  {
    CComPtr<_Connection> c = open_connection();
    execute(c, u"create table T (Id long, Name varchar(20))");
    execute(c, u"insert into T (Id, Name) values (1, 'kept')");
  }
  std::u16string read = u"Data Source=" + vlt::from_utf8(path) + u";Jet OLEDB:Database Password=pw;Mode=Read";
  auto rows = [&] {
    CComPtr<_Connection> c = open_connection();
    CComPtr<_Recordset> rs;
    CComVariant n;
    EXPECT_EQ(S_OK, c->Execute(CComBSTR(u"select count(*) || '/' || max(Name) from T"), &n, adCmdText, &rs));
    CComVariant v;
    rs->get_Collect(CComVariant(0), &v);
    return std::u16string(v.vt == VT_BSTR ? vlt::view(v.bstrVal) : u"?");
  };
  // A recordset opened on the connection string itself: no edit of any kind goes through.
  for (LockTypeEnum lock : {adLockOptimistic, adLockReadOnly}) {
    CComPtr<_Recordset> rs;
    ASSERT_EQ(S_OK, rs.CoCreateInstance(CLSID_Recordset));
    ASSERT_EQ(S_OK, rs->Open(CComVariant(u"select * from T"), CComVariant(read.c_str()), adOpenStatic, lock, adCmdText));
    EXPECT_TRUE(FAILED(rs->Delete(adAffectCurrent)));
    EXPECT_TRUE(FAILED(rs->put_Collect(CComVariant(u"Name"), CComVariant(u"changed"))) ||
                FAILED(rs->Update(CComVariant::Missing(), CComVariant::Missing())));
    rs->CancelUpdate();
    EXPECT_TRUE(FAILED(rs->AddNew(CComVariant(u"Name"), CComVariant(u"added"))) ||
                FAILED(rs->Update(CComVariant::Missing(), CComVariant::Missing())));
    rs->CancelUpdate();
    EXPECT_FALSE(atl::TakeErrorDescription().empty());
  }
  // Commands given as the recordset's source, and through a Mode=Read connection.
  const char16_t* commands[] = {u"delete from T", u"update T set Name='changed'", u"insert into T (Id) values (2)",
                                u"alter table T alter column Name varchar(200)", u"drop table T"};
  CComPtr<_Connection> ro;
  ASSERT_EQ(S_OK, ro.CoCreateInstance(CLSID_Connection));
  ASSERT_EQ(S_OK, ro->Open(CComBSTR(read), CComBSTR(u""), CComBSTR(u""), -1));
  for (const char16_t* sql : commands) {
    SCOPED_TRACE(vlt::to_utf8(sql));
    CComPtr<_Recordset> rs;
    ASSERT_EQ(S_OK, rs.CoCreateInstance(CLSID_Recordset));
    EXPECT_EQ(E_ACCESSDENIED, rs->Open(CComVariant(sql), CComVariant(read.c_str()), adOpenStatic, adLockOptimistic, adCmdText));
    CComVariant n;
    CComPtr<_Recordset> none;
    EXPECT_EQ(E_ACCESSDENIED, ro->Execute(CComBSTR(sql), &n, adCmdText | adExecuteNoRecords, &none));
    EXPECT_FALSE(atl::TakeErrorDescription().empty());
  }
  ro->Close();
  EXPECT_EQ(u"1/kept", rows());
  CComPtr<_Recordset> schema;
  CComPtr<_Connection> c = open_connection();
  CComVariant n;
  ASSERT_EQ(S_OK, c->Execute(CComBSTR(u"select sql from sqlite_master where name='T'"), &n, adCmdText, &schema));
  CComVariant def;
  schema->get_Collect(CComVariant(0), &def);
  ASSERT_EQ(VT_BSTR, def.vt);
  EXPECT_NE(std::u16string::npos, std::u16string(vlt::view(def.bstrVal)).find(u"VARCHAR(20)"));
}

}  // namespace
}  // namespace vlt::ado::test
