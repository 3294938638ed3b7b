#pragma once
// An optional observer of the model's named intermediate results, so one tool
// can compare any layer with a reference implementation. Names:
//   encoder.conv1 [3000 x d], encoder.conv2 [1500 x d] (after GELU),
//   encoder.input [1500 x d] (with positions), encoder.layers.N [1500 x d],
//   encoder.output [1500 x d] (after the final norm),
//   decoder.input [n x d], decoder.layers.N [n x d], decoder.output [1 x d]
//   (last token after the final norm), logits [1 x V].
// Called on the computing thread; values are valid during the call only.
#include <functional>
#include <span>
#include <string_view>

namespace talvoro::whisper {

using DebugHook = std::function<void(std::string_view name, std::span<const float> values, int rows, int cols)>;

} // namespace talvoro::whisper
