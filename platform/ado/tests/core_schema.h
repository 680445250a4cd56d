// The core schema of the data file, statement by statement, as the general plug-in runs it.
#pragma once

namespace vlt::ado::test {

inline const char16_t* const kCoreSchema[] = {
    u"create table VLT_PluginVersion (Id COUNTER (1,1) PRIMARY KEY,PluginGuid guid,FileVersion long, CreateTime DateTime)",
    u"create index index_PPD_PluginGuid on VLT_PluginVersion (PluginGuid)",
    u"create table VLT_PluginObject (Id COUNTER (1,1) PRIMARY KEY, PluginId long, ObjectNameOuter varchar(50), ObjectNameInner varchar(50), CreateTime DateTime)",
    u"create index index_PPD_PluginId on VLT_PluginObject (PluginId)",
    u"create index index_PPD_ObjectNameOuter on VLT_PluginObject (ObjectNameOuter)",
    u"create table VLT_PluginData (Id COUNTER (1,1) PRIMARY KEY, PluginGuid guid,ItemName varchar(50),ItemValue IMAGE)",
    u"create index index_PPD_PluginGuid on VLT_PluginData (PluginGuid)",
    u"create index index_PPD_ItemName on VLT_PluginData (ItemName)",
    u"create table VLT_PluginEntity(Id counter(1,1) primary key,PluginGuid guid,EntityIndex long,EntityClass varchar(255),EntityIcon varchar(255),EntityName varchar(50),EntityText varchar(255))",
    u"create index index_PPE_PluginGuid on VLT_PluginEntity(PluginGuid)",
    u"create index index_PPE_EntityIndex on VLT_PluginEntity(EntityIndex)",
    u"create table VLT_Catalog (CatalogId guid PRIMARY KEY default GenGUID(),PluginGuid guid,EntityIndex long,CatalogName varchar(50),CatalogIdParent guid,HasChildren bit,IsSystem bit,CatalogType long,CatalogIcon varchar(255))",
    u"create index index_PC_PluginGuid on VLT_Catalog (PluginGuid)",
    u"create index index_PC_EntityIndex on VLT_Catalog (EntityIndex)",
    u"create index index_PC_CatalogName on VLT_Catalog (CatalogName)",
    u"create index index_PC_CatalogIdParent on VLT_Catalog (CatalogIdParent)",
    u"create index index_PC_IsSystem on VLT_Catalog (IsSystem)",
    u"insert into VLT_Catalog values ('{00000000-0000-0000-0000-000000000000}','{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}',-1,'%ROOT%','{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}',false,true,0,'')",
    u"create table VLT_CatalogMore (id COUNTER (1,1) PRIMARY KEY,CookieId guid,CatalogId guid)",
    u"create index index_PCGM_CookieId on VLT_CatalogMore (CookieId)",
    u"create index index_PCGM_CatalogId on VLT_CatalogMore (CatalogId)",
    u"create table VLT_CatalogRef (id COUNTER (1,1) PRIMARY KEY,CatalogId guid,CatalogIdParent guid,CatalogRefType long)",
    u"create index index_PCGR_CatalogId on VLT_CatalogRef (CatalogId)",
    u"create index index_PCGR_CatalogIdParent on VLT_CatalogRef (CatalogIdParent)",
    u"create index index_PCGR_CatalogRefType on VLT_CatalogRef (CatalogRefType)",
    u"insert into VLT_CatalogRef(CatalogId,CatalogIdParent,CatalogRefType) values ('{00000000-0000-0000-0000-000000000000}','{00000000-0000-0000-0000-000000000000}',0)",
    u"create table VLT_CatalogEvent (id COUNTER (1,1) PRIMARY KEY,CookieId guid,PluginGuid guid,EntityIndex long,Name varchar(50),Source guid,Type text,Context guid)",
    u"create index index_PCGET_CookieId on VLT_CatalogEvent (CookieId)",
    u"create index index_PCGET_PluginGuid on VLT_CatalogEvent (PluginGuid)",
    u"create index index_PCGET_EntityIndex on VLT_CatalogEvent (EntityIndex)",
    u"create index index_PCGET_Name on VLT_CatalogEvent (Name)",
    u"create index index_PCGET_Source on VLT_CatalogEvent (Source)",
    u"create table VLT_Item (ItemId guid PRIMARY KEY default GenGUID(),PluginGuid guid,EntityIndex long,ItemTitle varchar(255),Flag long,FlagDesp varchar(255),Rating long,IsHidden bit,CreateTime datetime,ModifiedTime datetime,AccessTime datetime,Times long,Owner varchar(255),ItemIcon varchar(255))",
    u"create index index_PI_PluginGuid on VLT_Item (PluginGuid)",
    u"create index index_PI_EntityIndex on VLT_Item (EntityIndex)",
    u"create index index_PI_ItemTitle on VLT_Item (ItemTitle)",
    u"create index index_PI_Flag on VLT_Item (Flag)",
    u"create index index_PI_IsHidden on VLT_Item (IsHidden)",
    u"create index index_PI_AccessTime on VLT_Item (AccessTime)",
    u"create index index_PI_Times on VLT_Item (Times)",
    u"create index index_PI_ItemIcon on VLT_Item (ItemIcon)",
    u"create table VLT_ItemRef (id COUNTER (1,1) PRIMARY KEY,ItemIdFrom guid,ItemIdTo guid,RefBasic bit,RefStrong bit)",
    u"create index index_PIREF_ItemIdFrom on VLT_ItemRef (ItemIdFrom)",
    u"create index index_PIREF_ItemIdTo on VLT_ItemRef (ItemIdTo)",
    u"create index index_PIREF_RefBasic on VLT_ItemRef (RefBasic)",
    u"create table VLT_Catalog_Item (id COUNTER (1,1) PRIMARY KEY,CatalogId guid,ItemId guid)",
    u"create index index_PCI_CatalogId on VLT_Catalog_Item (CatalogId)",
    u"create index index_PCI_ItemId on VLT_Catalog_Item (ItemId)",
    u"create view VLT_V_Item as select VLT_Item.*,VLT_Catalog_Item.CatalogId from VLT_Item,VLT_Catalog_Item where VLT_Item.ItemId=VLT_Catalog_Item.ItemId",
    u"create table VLT_Profile (ProfileId guid PRIMARY KEY default GenGUID(),PluginGuid guid,ProfileName varchar(255),LastActivityDate datetime,LastUpdatedDate datetime,Content TEXT)",
    u"create index index_PP_PluginGuid on VLT_Profile (PluginGuid)",
    u"create index index_PP_ProfileName on VLT_Profile (ProfileName)",
    u"create table VLT_BakLog (LogId guid PRIMARY KEY default GenGUID(),Type long,CreateTime datetime,Source varchar(255),Owner varchar(255),Description TEXT)",
    u"create index index_PBL_Type on VLT_BakLog (Type)",
    u"create index index_PBL_CreateTime on VLT_BakLog (CreateTime)",
    u"create index index_PBL_Source on VLT_BakLog (Source)",
    u"create table VLT_BakLog_Item (id COUNTER (1,1) PRIMARY KEY,LogId guid,ItemId guid,LogBasic bit)",
    u"create index index_PBLItem_LogId on VLT_BakLog_Item (LogId)",
    u"create index index_PBLItem_ItemId on VLT_BakLog_Item (ItemId)",
    u"create index index_PBLItem_LogBasic on VLT_BakLog_Item (LogBasic)",
};

// The second schema step (its first statement fails on a file made by the first step).
inline const char16_t* const kSchemaStep2[] = {
    u"alter table VLT_Item add column ItemIcon varchar(255)",
    u"create table VLT_Flag(FlagId long PRIMARY KEY,FlagOrder long,FlagQuickClick bit,FlagTitle varchar(255),FlagIcon varchar(255))",
    u"create index index_PFlag_FlagId on VLT_Flag (FlagId)",
    u"create index index_PFlag_FlagQClick on VLT_Flag (FlagQuickClick)",
    u"create index index_PFlag_FlagOrder on VLT_Flag (FlagOrder)",
};

// The options store.
inline const char16_t* const kOptionsSchema[] = {
    u"create table options (\t\tID COUNTER (1, 1) PRIMARY KEY,\t\tItemName varchar(50),ItemValue IMAGE)",
    u"create index index_itemname on options (ItemName)",
};

}  // namespace vlt::ado::test
