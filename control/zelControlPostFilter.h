#pragma once

// The video decoders' post filter as the control sets it: the decoder parameter
// "/visual/mpeg4/postFilter" of the decoder context's configuration, which every running visual
// decoder follows, mirrored in the control's settings (zelControlSettings). The parameter lives
// in a tree that the client context empties at each start, so the stored name is applied again
// once the control's engine has started. Callable on any thread: the tree is changed under the
// decoder context's configuration mutex.
namespace zelControlPostFilter {

// Sets the parameter to the stored name, when a name is stored as REG_SZ; false otherwise
// (the parameter then keeps its value).
bool applyStored();

// Sets the parameter to postFilterName(value) (1 eight-tap, 2 four-tap, else off) and stores
// that name.
void set(int value);

// The parameter as a value: "deblockOff" 0, "deblockEightTap" 1, "deblockFourTap" 2 (exact in
// case); anything else, or no parameter, 0.
int get();

} // namespace zelControlPostFilter
