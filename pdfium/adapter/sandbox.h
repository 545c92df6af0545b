/* One instance of the translated PDF engine module, with the host side of its
 * imports: the trap boundary, setjmp/longjmp support, memory growth up to a
 * ceiling (past a share only with the process's one grant), a time limit,
 * clock, and a read-only view of the system font folders.
 *
 * Guest memory is addressed by 32-bit offsets; every pointer the module hands
 * to the host is checked against the memory size before use. Instances are
 * independent: each keeps its own call depth and trap target, so several may
 * run at once, each on its own thread. One instance runs on one thread at a
 * time. */
#ifndef PDFIUM_ADAPTER_SANDBOX_H_
#define PDFIUM_ADAPTER_SANDBOX_H_

#include <setjmp.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "pdfium.h"
#include "sandbox_trap.h"

#ifdef __cplusplus
extern "C" {
#endif

struct Sandbox;
struct SandboxFiles;

/* The module's two import namespaces both lead back to their sandbox. */
struct Z_env_instance_t {
  struct Sandbox* sandbox;
};
struct Z_wasi_snapshot_preview1_instance_t {
  struct Sandbox* sandbox;
};

/* The most guest memory an instance may have. A document that needs more
 * stops its instance rather than the whole program. */
#define SANDBOX_MEMORY_CEILING ((uint64_t)512 << 20)

/* The guest memory an instance may have on its own. Past it an instance
 * needs the process's one grant, held by one instance at a time from its
 * first growth past the share until it is destroyed; another instance that
 * needs it waits. So however many instances run at once, together they hold
 * at most one ceiling and a share for each of the others. An invoice needs
 * less than half a share, a font collection included. */
#define SANDBOX_MEMORY_SHARE ((uint64_t)128 << 20)

typedef struct Sandbox {
  Z_pdfium_instance_t module;
  struct Z_env_instance_t env;
  struct Z_wasi_snapshot_preview1_instance_t wasi;
  struct SandboxFiles* files;
  /* The depth of engine calls (counted by the translated functions, see
   * SANDBOX_CALL_DEPTH) and where a trap of the running call lands. */
  uint32_t call_depth;
  jmp_buf trap_target;
  int trap_code;
  /* The innermost invoke_* frame, where the module's longjmp lands. */
  jmp_buf* longjmp_target;
  /* Set by a trap: the instance's state is undefined and nothing runs in it
   * again. */
  bool broken;
  /* Set with broken when the instance stopped because it needed more memory
   * than SANDBOX_MEMORY_CEILING. */
  bool out_of_memory;
  /* The guest memory when the latest document began to load (fpdf_api sets
   * it), and, set with out_of_memory, whether the request that stopped the
   * instance went past the ceiling by itself, beyond all the instance held
   * then: no instance could hold that document, whatever it held before. */
  uint64_t document_base;
  bool out_of_memory_alone;
  /* Whether the instance holds the grant to grow past SANDBOX_MEMORY_SHARE. */
  bool holds_grant;
  /* The calls of translated functions, counted to look at the clock now and
   * then (SANDBOX_COUNT_CALL). */
  uint32_t calls;
  /* When running calls stop, in the processor time of the instance's thread
   * (nanoseconds), or 0 for never; see sandbox_set_time_limit. */
  uint64_t deadline;
  /* Set with broken when the instance stopped at its deadline. */
  bool timed_out;
} Sandbox;

/* The sandbox that holds a module instance. */
static inline Sandbox* sandbox_of(Z_pdfium_instance_t* module) {
  return (Sandbox*)((char*)module - offsetof(Sandbox, module));
}

/* The call depth of the instance a translated function runs in; the
 * function prologue of the translation counts with it. */
#define SANDBOX_CALL_DEPTH(module) (sandbox_of(module)->call_depth)

/* The prologue of every translated function also counts the call, and every
 * SANDBOX_CALLS_PER_CLOCK_LOOK calls looks at the clock: past the deadline
 * the call traps, so that an instance busy past it stops within that many
 * calls of it (well under a millisecond). */
#define SANDBOX_CALLS_PER_CLOCK_LOOK 16384u
#define SANDBOX_COUNT_CALL(module)                                     \
  if (++sandbox_of(module)->calls % SANDBOX_CALLS_PER_CLOCK_LOOK == 0) \
    sandbox_look_at_clock(sandbox_of(module))

/* Traps, marking the instance timed out, when its deadline has passed. */
void sandbox_look_at_clock(Sandbox* sandbox);

/* Running calls of the instance stop (a trap, timed_out set) once its thread
 * has used `milliseconds` of processor time from now: time the thread waits
 * (for the memory grant, say) or other work on the machine takes does not
 * count. 0 lifts the limit. Called on the instance's thread. */
void sandbox_set_time_limit(Sandbox* sandbox, uint32_t milliseconds);

/* A fresh instance with its constructors run, or NULL when that fails. */
Sandbox* sandbox_create(void);
/* Frees the instance and gives back the memory grant if it holds it. */
void sandbox_destroy(Sandbox* sandbox);

/* Frees what the runtime keeps for all instances (the function type
 * registry). For when the library is unloaded, with no instance left. */
void sandbox_release_runtime(void);

/* Runs body(sandbox, context) under the trap boundary. Returns 0, or the
 * trap code (wasm_rt_trap_t) after which the sandbox is broken. A broken
 * sandbox runs nothing and returns WASM_RT_TRAP_UNREACHABLE. */
int sandbox_run(Sandbox* sandbox, void (*body)(Sandbox*, void*), void* context);

/* Host address of guest bytes [offset, offset + length), or NULL when they do
 * not lie inside guest memory. Valid until the module runs again (memory may
 * move when it grows). */
uint8_t* sandbox_guest(Sandbox* sandbox, uint32_t offset, uint64_t length);

/* The file layer, implemented in C++ (sandbox_files.cpp). */
struct SandboxFiles* sandbox_files_create(void);
void sandbox_files_destroy(struct SandboxFiles* files);

#ifdef __cplusplus
}
#endif

#endif /* PDFIUM_ADAPTER_SANDBOX_H_ */
