#ifndef KESTRINO_TESTS_SUPPORT_AFTER_WRITE_PATCH_API_H_
#define KESTRINO_TESTS_SUPPORT_AFTER_WRITE_PATCH_API_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/patch_api.h"

namespace kestrino {
namespace test {

// The platform's real writer, with something done right after the bytes of
// every write went in and before the writer goes on: a stop request that
// arrives inside the write, say.
class AfterWritePatchApi final : public PatchApi {
 public:
  explicit AfterWritePatchApi(std::function<void()> after_write)
      : after_write_(std::move(after_write)) {}

  std::unique_ptr<PatchTarget> Open(const char* path, WriteRefusal* refusal) override;
  WriteRefusal WouldRefuse(const char* path) override;
  PatchTarget::TimesAfterClose ConfirmTimes(const char* path, const FileTimes& times,
                                            std::string* kept) override;

 private:
  std::function<void()> after_write_;
};

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_AFTER_WRITE_PATCH_API_H_
