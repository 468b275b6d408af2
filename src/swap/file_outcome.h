#ifndef KESTRINO_SWAP_FILE_OUTCOME_H_
#define KESTRINO_SWAP_FILE_OUTCOME_H_

namespace kestrino {

// What became of one file; its report says the same in words.
enum class FileOutcome {
  kModelNotFound,  // "Model not found."
  kAlreadyD3,      // "Already D3"
  kAlreadyD700,    // "Already D700"
  kD3ToD700,       // "D3->D700": written, times kept
  kD700ToD3,       // "D700->D3": written, times kept
  kOtherModel,     // another camera's model: nothing, and no line end
  kNotWritten,     // a change was due but not written: nothing, no line end
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_FILE_OUTCOME_H_
