#pragma once
// Not part of the library interface: the dataset classes that the readers
// of the serializer units build.

#include <nvk/datasets/nvkBaseDataSetComponent.h>
#include <nvk/db/client_dataset.h>
#include <nvk/serialization/detail/reader.h>

#include <memory>
#include <type_traits>

namespace nvk::serialization::detail {

// A client dataset class T (TClientDataSet or a class derived from it): the
// dataset is built, named, linked and opened directly.
template <typename T>
class ClientDataSetClass final : public DataSetClass {
 public:
  Built New() const override {
    T* ds = new T(nullptr);
    return {ds, ds};
  }
  void SetName(const Built& b, const nvk::rtl::String& name) const override {
    Cast(b)->SetName(name);
  }
  void SetMaster(const Built& b, nvk::db::TDataSource* master,
                 const nvk::rtl::String& index_field_names,
                 const nvk::rtl::String& master_fields) const override {
    T* ds = Cast(b);
    ds->SetMasterSource(master);
    ds->SetIndexFieldNames(index_field_names);
    ds->SetMasterFields(master_fields);
  }
  void CreateDataSet(const Built& b) const override { Cast(b)->CreateDataSet(); }

 private:
  static T* Cast(const Built& b) { return static_cast<T*>(b.data_set); }
};

// A dataset component class T (TnvkCDSDataSetComponent or derived): the
// reader works through the component, and the result reaches only the
// component's wrapped client dataset.
//
// Release: the component is handed to its own wrapped dataset as an owned
// component. Freeing the dataset then frees the component: the component
// first learns of the dataset's destruction (after which it holds no
// dataset and frees nothing), and the dataset's destruction then frees the
// components it owns. So a caller frees the result's datasets and data
// sources as usual and every component goes with them, nothing twice. The
// component is the dataset's only owned component (Components(0)); freeing
// the component instead frees its dataset with it, as any component does.
template <typename T>
class ComponentDataSetClass final : public DataSetClass {
  static_assert(std::is_base_of_v<nvkBaseDataSetComponent::TnvkBaseDataSetComponent, T>);

 public:
  Built New() const override {
    auto component = std::make_unique<T>(nullptr);
    nvk::db::TDataSet* ds = component->GetDataSet();
    ds->InsertComponent(component.get());
    return {ds, component.release()};
  }
  void SetName(const Built& b, const nvk::rtl::String& name) const override {
    Cast(b)->SetName(name);
  }
  void SetMaster(const Built& b, nvk::db::TDataSource* master,
                 const nvk::rtl::String& index_field_names,
                 const nvk::rtl::String& master_fields) const override {
    T* component = Cast(b);
    component->SetMasterDataSource(master);
    component->SetIndexFieldNames(index_field_names);
    component->SetMasterFields(master_fields);
  }
  void CreateDataSet(const Built& b) const override { Cast(b)->CreateDataSet(); }

 private:
  static T* Cast(const Built& b) { return static_cast<T*>(b.object); }
};

// The reader's class for `T`: a client dataset class is built directly, any
// other (a dataset component class) through ComponentDataSetClass.
template <typename T>
using DataSetClassOf = std::conditional_t<std::is_base_of_v<nvk::db::TClientDataSet, T>,
                                          ClientDataSetClass<T>, ComponentDataSetClass<T>>;

}  // namespace nvk::serialization::detail
