// The model's results are its formulas evaluated in IEEE double precision in
// their stated order, so that every build gives the same bits. Options that
// let the compiler reorder, approximate or assume away parts of that
// arithmetic (-ffast-math, -Ofast, -ffinite-math-only) would change them
// silently: a build with them stops here. The build files refuse such
// options (and FP contraction, which has no macro) before any compilation;
// this is the guard for any other way of building the model.
#pragma once

#if defined(__FAST_MATH__)
#error "the orbit model needs exact IEEE arithmetic: build it without -ffast-math or -Ofast"
#endif
#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "the orbit model needs IEEE infinities and NaN: build it without -ffinite-math-only"
#endif
#if defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error "the orbit model needs exact IEEE arithmetic: build it without unsafe math options"
#endif
