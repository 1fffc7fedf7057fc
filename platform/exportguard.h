// The barrier of the libraries' exports: no C++ exception (a failed read,
// memory that cannot be had, anything a library call throws) leaves one.
// Each export runs its body through guarded(), which gives the body's
// result, or the export's failure result when the body throws.
#ifndef PLATFORM_EXPORTGUARD_H
#define PLATFORM_EXPORTGUARD_H

template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

#endif  // PLATFORM_EXPORTGUARD_H
