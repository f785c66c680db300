// TDataSource: the junction between one dataset and its data links.
#include <nvk/db/dataset.h>
#include <nvk/db/detail/dataset_common.h>
#include <nvk/rtl/exception.h>

#include <algorithm>

namespace nvk::db {

using nvk::rtl::String;

// --- TDataSource

TDataSource::TDataSource(nvk::rtl::TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Details that asked for free notification drop their master link here.
  Destroying();
  if (FDataSet != nullptr) {
    FDataSet->RemoveDataSource(this);
    FDataSet = nullptr;
  }
  while (!FDataLinks.empty()) {
    TDataLink* l = FDataLinks.back();
    FDataLinks.pop_back();
    l->FDataSource = nullptr;
    try {
      l->UpdateState();
    } catch (...) {
      // Nothing may leave a destructor; the link is detached either way.
    }
  }
}

void TDataSource::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  if (ADataSet != nullptr) {
    // Serving a dataset that is (at any depth) a detail of this data source
    // would make its moves run round in a loop.
    for (const TDataSet* d = ADataSet; d != nullptr;) {
      const TDataSource* m = d->GetDataSource();
      if (m == this) detail::DatabaseError(u"Circular datalinks are not allowed");
      d = m == nullptr ? nullptr : m->DataSet();
    }
  }
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  FDataSet = ADataSet;
  if (FDataSet != nullptr) {
    FDataSet->AddDataSource(this);
    FreeNotification(FDataSet);
  }
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links) {
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) == FDataLinks.end()) continue;
    bool was_active = l->FActive;
    l->UpdateState();
    if (was_active && l->FActive) l->DataSetChanged();
  }
}

TDataSetState TDataSource::State() const noexcept {
  return FDataSet == nullptr ? TDataSetState::dsInactive : FDataSet->State();
}

TDataLink* TDataSource::DataLinks(int Index) const {
  if (Index < 0 || Index >= DataLinkCount())
    throw nvk::rtl::EListError(u"List index out of bounds (" + nvk::rtl::IntToStr(Index) + u")");
  return FDataLinks[static_cast<size_t>(Index)];
}

void TDataSource::Notification(nvk::rtl::TComponent* AComponent, nvk::rtl::TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != nvk::rtl::TOperation::opRemove || AComponent != FDataSet ||
      !AComponent->IsDestroying())
    return;
  FDataSet->RemoveDataSource(this);
  FDataSet = nullptr;
  try {
    NotifyLinksState();
  } catch (...) {
    // The dataset is being destroyed: nothing may leave its destructor.
  }
}

void TDataSource::AddDataLink(TDataLink* Link) { FDataLinks.push_back(Link); }

void TDataSource::RemoveDataLink(TDataLink* Link) noexcept {
  auto it = std::find(FDataLinks.begin(), FDataLinks.end(), Link);
  if (it != FDataLinks.end()) FDataLinks.erase(it);
}

void TDataSource::NotifyLinksState() {
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end()) l->UpdateState();
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // As TDataSet::DataEvent: links may come and go while they are told.
  for (size_t i = 0; i < FDataLinks.size(); ++i) {
    TDataLink* l = FDataLinks[i];
    l->DataEvent(Event, Info);
    if (i >= FDataLinks.size() || FDataLinks[i] != l) {
      auto it = std::find(FDataLinks.begin(), FDataLinks.end(), l);
      i = it == FDataLinks.end() ? i - 1 : static_cast<size_t>(it - FDataLinks.begin());
    }
  }
}

}  // namespace nvk::db
