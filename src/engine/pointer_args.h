// The host's pointer arguments. Some must be valid: a rasterizer without
// its image or without the address that receives its panel has nothing to
// do, and refuses the call before it reads, writes or allocates anything.
// Others are optional: a null one is simply not written, and the work
// below writes into a local stand-in instead, through the same pointer.
#ifndef PLVRASTER_ENGINE_POINTER_ARGS_H
#define PLVRASTER_ENGINE_POINTER_ARGS_H

namespace plv {

// True when none of the pointers is null.
template <typename... P>
constexpr bool allGiven(const P*... pointers) {
    return ((pointers != nullptr) && ...);
}

// An output the host may leave out. get() is the host's own variable when
// one was given, else a stand-in that starts at `standIn` and is dropped
// with this object (a null yOffset thus means no shift and nothing
// written back).
template <typename T>
class OptionalOut {
public:
    explicit OptionalOut(T* given, T standIn = T{}) : local_(standIn), target_(given != nullptr ? given : &local_) {}
    OptionalOut(const OptionalOut&) = delete;
    OptionalOut& operator=(const OptionalOut&) = delete;

    T* get() { return target_; }
    T& operator*() { return *target_; }

private:
    T local_;
    T* target_;
};

}  // namespace plv

#endif  // PLVRASTER_ENGINE_POINTER_ARGS_H
