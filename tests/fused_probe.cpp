// The fused multiply-add check's own probe: compiled with contraction
// allowed (and, on x86-64, the FMA instructions enabled for this function),
// this a * b + c becomes one fused instruction, which the check must find.
#if defined(__x86_64__)
__attribute__((target("fma")))
#endif
double fused_probe(double a, double b, double c) {
  return a * b + c;
}
