/*
 * Puts a callback between a real write and the caller that asked for it. Open wraps the target
 * that the platform's own writer returns, and the wrapper passes its calls straight on, Write
 * alone adding the callback once the real write has returned. The wrapper borrows the callback
 * from the AfterWritePatchApi that opened it, so that object has to outlive its targets.
 */
#include "support/after_write_patch_api.h"

#include <cstdint>
#include <utility>

namespace kestrino {
namespace test {
namespace {

class AfterWriteTarget final : public PatchTarget {
 public:
  AfterWriteTarget(std::unique_ptr<PatchTarget> real, const std::function<void()>* after_write)
      : real_(std::move(real)), after_write_(after_write) {}

  bool SaveTimes() override { return real_->SaveTimes(); }
  uint32_t ReadAt(uint32_t offset, uint8_t* buffer, uint32_t length) override {
    return real_->ReadAt(offset, buffer, length);
  }
  bool SetPosition(uint32_t offset) override { return real_->SetPosition(offset); }
  uint32_t Write(const uint8_t* bytes, uint32_t length) override {
    // The count is kept before the callback runs and handed on unchanged. The callback also runs
    // after a write that was short or put in nothing.
    const uint32_t written = real_->Write(bytes, length);
    (*after_write_)();
    return written;
  }
  bool RestoreTimes() override { return real_->RestoreTimes(); }
  bool Close() override { return real_->Close(); }
  FileTimes SavedTimes() const override { return real_->SavedTimes(); }
  FileIdentity Identity() const override { return real_->Identity(); }
  TimesAfterClose KeepTimesAfterClose(const char* path, std::string* kept) override {
    return real_->KeepTimesAfterClose(path, kept);
  }

 private:
  std::unique_ptr<PatchTarget> real_;
  const std::function<void()>* after_write_;
};

}  // namespace

std::unique_ptr<PatchTarget> AfterWritePatchApi::Open(const char* path, WriteRefusal* refusal) {
  std::unique_ptr<PatchTarget> real = PatchApi::Default()->Open(path, refusal);
  // A refused open passes through with whatever the real writer left in refusal; AfterWriteTarget
  // calls real_ unchecked, so it is not made around null.
  if (real == nullptr) return nullptr;
  return std::unique_ptr<PatchTarget>(new AfterWriteTarget(std::move(real), &after_write_));
}

WriteRefusal AfterWritePatchApi::WouldRefuse(const char* path) {
  return PatchApi::Default()->WouldRefuse(path);
}

PatchTarget::TimesAfterClose AfterWritePatchApi::ConfirmTimes(const char* path,
                                                              const FileTimes& times,
                                                              std::string* kept) {
  return PatchApi::Default()->ConfirmTimes(path, times, kept);
}

}  // namespace test
}  // namespace kestrino
