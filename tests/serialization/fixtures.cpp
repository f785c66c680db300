/*
 * Sets up client datasets with string fields and spells a list of data sources as text that tests
 * can compare. A table opens its dataset once the fields and the master link are in place, and is
 * then filled record by record. Describing a list prints a detail as its link and walks the
 * records of the other datasets, which recurse into their details, so the walk moves the cursors
 * of the datasets it reads.
 */
#include "serialization/fixtures.h"

#include <nvk/db/fields.h>

namespace nvk::serialization::test_support {

Table::Table(const char16_t* name, std::initializer_list<FieldSpec> fields, const Table* master,
             const char16_t* index_field_names, const char16_t* master_fields)
    : ds_(std::make_unique<nvk::db::TClientDataSet>()),
      src_(std::make_unique<nvk::db::TDataSource>()) {
  ds_->SetName(name);
  for (const FieldSpec& f : fields) {
    auto field = std::make_unique<nvk::db::TStringField>();
    field->SetFieldName(f.name);
    field->SetSize(f.size);
    field->SetDataSet(ds_.get());
    // The dataset holds the field from here on; without the release the unique_ptr would delete it
    // at the end of the iteration.
    field.release();
  }
  if (master != nullptr) {
    // Borrowed, so the master table has to outlive this one: declare it first.
    ds_->SetMasterSource(master->src());
    ds_->SetIndexFieldNames(index_field_names);
    ds_->SetMasterFields(master_fields);
  }
  ds_->CreateDataSet();
  src_->SetDataSet(ds_.get());
}

Table& Table::Add(std::initializer_list<nvk::rtl::Variant> values) {
  ds_->AppendRecord(values);
  return *this;
}

std::unique_ptr<nvk::rtl::TObjectList> ListOf(std::initializer_list<const Table*> tables) {
  auto list = std::make_unique<nvk::rtl::TObjectList>(false);
  for (const Table* t : tables) list->Add(t->src());
  return list;
}

std::string Records(nvk::db::TDataSet* ds) {
  std::string out;
  nvk::rtl::TList details;
  ds->GetDetailDataSets(&details);
  for (ds->First(); !ds->Eof(); ds->Next()) {
    out += "(";
    for (int i = 0; i < ds->FieldCount(); ++i)
      out += (i ? "," : "") + U8(ds->Fields()->Fields(i)->AsString());
    out += ")";
    // A detail shows the rows of the current master record, so the recursion has to run before
    // Next. A record without detail rows prints as (2)[Itens:].
    for (nvk::rtl::TObject* d : details) {
      auto* detail = static_cast<nvk::db::TDataSet*>(d);
      out += "[" + U8(detail->Name()) + ":" + Records(detail) + "]";
    }
  }
  return out;
}

std::string Describe(const nvk::rtl::TObjectList* list) {
  std::string out;
  for (nvk::rtl::TObject* item : *list) {
    auto* ds = static_cast<nvk::db::TDataSource*>(item)->DataSet();
    out += U8(ds->ClassName()) + " " + U8(ds->Name()) + " {";
    for (int i = 0; i < ds->FieldCount(); ++i) {
      nvk::db::TField* f = ds->Fields()->Fields(i);
      out += (i ? " " : "") + U8(f->FieldName()) + "/" + std::to_string(f->Size()) + "/" +
             std::to_string(f->DisplayWidth()) + "/" + U8(f->DisplayLabel()) + "/" + U8(f->Name());
    }
    out += "}";
    auto* cds = dynamic_cast<nvk::db::TClientDataSet*>(ds);
    if (cds != nullptr && cds->MasterSource() != nullptr)
      out += " master " + U8(cds->MasterSource()->DataSet()->Name()) + " on " +
             U8(cds->IndexFieldNames()) + "=" + U8(cds->MasterFields());
    else
      out += " " + Records(ds);
    out += "\n";
  }
  return out;
}

}  // namespace nvk::serialization::test_support
