// ERFA's precession-nutation over arrays of instants.
#include "erfa_over_instants.hpp"

#include <erfa.h>

#include "frames_on_threads.hpp"

namespace vantorel::frames {

namespace {

// A precession-nutation matrix costs some thousand times a rotation: the
// weight of an instant in the work a thread is worth.
constexpr std::size_t matrix_weight = 1024;

}  // namespace

void celestial_to_intermediate_2006a(const double *tt_jd1, const double *tt_jd2, double *matrices,
                                     std::size_t instants, unsigned threads) {
    run_blocks_of(instants, matrix_weight, threads, [&](std::size_t first, std::size_t last) {
        for (std::size_t n = first; n < last; ++n) {
            double matrix[3][3];
            eraC2i06a(tt_jd1[n], tt_jd2[n], matrix);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    matrices[9 * n + 3 * i + j] = matrix[i][j];
                }
            }
        }
    });
}

}  // namespace vantorel::frames
