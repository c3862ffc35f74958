// What the processor has beyond baseline x86-64, asked once: the one feature
// check that the table of kernels (kernels.h) is picked on.
#ifndef CORVAN_CPU_FEATURES_H
#define CORVAN_CPU_FEATURES_H

namespace corvan {

// Whether the processor runs AVX2; false on processors other than x86.
bool cpuHasAvx2();

}  // namespace corvan

#endif
