/* Where the engine's traps land. The wasm2c runtime keeps a single trap
 * target for the whole process, which would let a trap on one thread unwind
 * into a call running on another. The runtime (wasm-rt-impl.c) is therefore
 * compiled with this header and WASM_RT_TRAP_HANDLER=sandbox_trap: a trap
 * unwinds to the boundary of the instance that runs on the trapping thread
 * (sandbox_run). */
#ifndef PDFIUM_ADAPTER_SANDBOX_TRAP_H_
#define PDFIUM_ADAPTER_SANDBOX_TRAP_H_

#include "wasm-rt.h"

#ifdef __cplusplus
extern "C" {
#endif

WASM_RT_NO_RETURN void sandbox_trap(wasm_rt_trap_t code);

#ifdef __cplusplus
}
#endif

#endif /* PDFIUM_ADAPTER_SANDBOX_TRAP_H_ */
