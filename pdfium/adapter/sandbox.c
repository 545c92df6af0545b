/* Instance lifetime, the trap boundary, the memory grant, the time limit and
 * the module's non-file imports.
 * Written in C: traps and the module's longjmp unwind through here with
 * longjmp, which must not cross frames that need cleanup. */
#include "sandbox.h"

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kPageSize = 65536 };

/* The function types of the invoke_* imports' table entries: all
 * parameters i32, and an i32 result when the import has one; indexed by
 * [returns a value][parameter count]. */
static uint32_t invoke_types[2][5];

/* What the runtime and the module keep for all instances is set up once,
 * whichever thread creates the first instance. */
static pthread_mutex_t module_lock = PTHREAD_MUTEX_INITIALIZER;
static bool module_ready = false;

static void prepare_module(void) {
  pthread_mutex_lock(&module_lock);
  if (!module_ready) {
    wasm_rt_init();
    Z_pdfium_init_module();
    const wasm_rt_type_t i32 = WASM_RT_I32;
    for (uint32_t results = 0; results <= 1; ++results) {
      invoke_types[results][1] = wasm_rt_register_func_type(1, results, i32, i32);
      invoke_types[results][2] = wasm_rt_register_func_type(2, results, i32, i32, i32);
      invoke_types[results][3] = wasm_rt_register_func_type(3, results, i32, i32, i32, i32);
      invoke_types[results][4] = wasm_rt_register_func_type(4, results, i32, i32, i32, i32, i32);
    }
    module_ready = true;
  }
  pthread_mutex_unlock(&module_lock);
}

void sandbox_release_runtime(void) {
  pthread_mutex_lock(&module_lock);
  if (module_ready) {
    wasm_rt_free();
    module_ready = false;
  }
  pthread_mutex_unlock(&module_lock);
}

static void start_module(Sandbox* sandbox, void* context) {
  (void)context;
  Z_pdfiumZ_emscripten_stack_init(&sandbox->module);
  Z_pdfiumZ___wasm_call_ctors(&sandbox->module);
}

Sandbox* sandbox_create(void) {
  prepare_module();
  Sandbox* sandbox = calloc(1, sizeof *sandbox);
  if (!sandbox) return NULL;
  sandbox->files = sandbox_files_create();
  if (!sandbox->files) {
    free(sandbox);
    return NULL;
  }
  sandbox->env.sandbox = sandbox;
  sandbox->wasi.sandbox = sandbox;
  Z_pdfium_instantiate(&sandbox->module, &sandbox->env, &sandbox->wasi);
  if (sandbox_run(sandbox, start_module, NULL) != 0) {
    sandbox_destroy(sandbox);
    return NULL;
  }
  return sandbox;
}

/* --- memory grant and clock -------------------------------------------- */

/* The processor time the calling thread has used, in nanoseconds: the time
 * limit counts the work done for a document, not what other work on the
 * machine takes from it, nor waits for the memory grant. An instance runs on
 * the thread that set its limit. */
static uint64_t thread_cpu_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* The grant to grow past SANDBOX_MEMORY_SHARE: taken by one instance at a
 * time, given back when it is destroyed. */
static pthread_mutex_t grant_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t grant_returned = PTHREAD_COND_INITIALIZER;
static bool grant_taken = false;

/* Waits for the grant. An instance that holds the grant never waits for
 * anything, so it ends its document and the grant comes back. */
static void take_grant(Sandbox* sandbox) {
  if (sandbox->holds_grant) return;
  pthread_mutex_lock(&grant_lock);
  while (grant_taken) pthread_cond_wait(&grant_returned, &grant_lock);
  grant_taken = true;
  pthread_mutex_unlock(&grant_lock);
  sandbox->holds_grant = true;
}

static void return_grant(Sandbox* sandbox) {
  if (!sandbox->holds_grant) return;
  pthread_mutex_lock(&grant_lock);
  grant_taken = false;
  pthread_mutex_unlock(&grant_lock);
  pthread_cond_signal(&grant_returned);
  sandbox->holds_grant = false;
}

void sandbox_look_at_clock(Sandbox* sandbox) {
  if (sandbox->deadline == 0 || thread_cpu_now() < sandbox->deadline) return;
  sandbox->timed_out = true;
  wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
}

void sandbox_set_time_limit(Sandbox* sandbox, uint32_t milliseconds) {
  sandbox->deadline = milliseconds == 0 ? 0 : thread_cpu_now() + (uint64_t)milliseconds * 1000000u;
}

void sandbox_destroy(Sandbox* sandbox) {
  if (!sandbox) return;
  Z_pdfium_free(&sandbox->module);
  return_grant(sandbox);
  sandbox_files_destroy(sandbox->files);
  free(sandbox);
}

/* The instance whose call runs on this thread, where its traps land. */
static _Thread_local Sandbox* running_sandbox = NULL;

void sandbox_trap(wasm_rt_trap_t code) {
  Sandbox* sandbox = running_sandbox;
  /* Engine code runs only inside sandbox_run. */
  if (!sandbox) abort();
  sandbox->trap_code = code;
  longjmp(sandbox->trap_target, 1);
}

int sandbox_run(Sandbox* sandbox, void (*body)(Sandbox*, void*), void* context) {
  if (sandbox->broken) return WASM_RT_TRAP_UNREACHABLE;
  Sandbox* const outer = running_sandbox;
  running_sandbox = sandbox;
  sandbox->longjmp_target = NULL;
  sandbox->call_depth = 0;
  if (setjmp(sandbox->trap_target) != 0) {
    sandbox->broken = true;
    sandbox->longjmp_target = NULL;
    sandbox->call_depth = 0;
    running_sandbox = outer;
    return sandbox->trap_code;
  }
  body(sandbox, context);
  running_sandbox = outer;
  return 0;
}

uint8_t* sandbox_guest(Sandbox* sandbox, uint32_t offset, uint64_t length) {
  const wasm_rt_memory_t* memory = &sandbox->module.w2c_memory;
  if ((uint64_t)offset + length > memory->size) return NULL;
  return memory->data + offset;
}

/* --- setjmp/longjmp ------------------------------------------------------
 * The module calls every function that may longjmp through an invoke_*
 * import. The import calls the table entry inside a host setjmp frame; the
 * module's longjmp (_emscripten_throw_longjmp) lands in the innermost such
 * frame, which restores the guest stack pointer and reports the throw with
 * setThrew, as the module expects. A trap does not stop here: it unwinds to
 * the boundary in sandbox_run. */

typedef struct {
  uint32_t index;
  uint32_t argc;
  uint32_t args[4];
  bool returns_value;
} Invocation;

static const wasm_rt_funcref_t* invoke_target(Sandbox* sandbox, const Invocation* call) {
  if (call->argc < 1 || call->argc > 4) wasm_rt_trap(WASM_RT_TRAP_CALL_INDIRECT);
  const uint32_t type = invoke_types[call->returns_value ? 1 : 0][call->argc];
  const wasm_rt_funcref_table_t* table = &sandbox->module.w2c___indirect_function_table;
  if (call->index >= table->size || !table->data[call->index].func ||
      table->data[call->index].func_type != type) {
    wasm_rt_trap(WASM_RT_TRAP_CALL_INDIRECT);
  }
  return &table->data[call->index];
}

static uint32_t call_entry(const wasm_rt_funcref_t* entry, const Invocation* call) {
  void* self = entry->module_instance;
  const uint32_t* a = call->args;
  if (!call->returns_value) {
    /* Only invoke_viii exists among the imports without a result. */
    ((void (*)(void*, uint32_t, uint32_t, uint32_t))entry->func)(self, a[0], a[1], a[2]);
    return 0;
  }
  switch (call->argc) {
    case 1: return ((uint32_t(*)(void*, uint32_t))entry->func)(self, a[0]);
    case 2: return ((uint32_t(*)(void*, uint32_t, uint32_t))entry->func)(self, a[0], a[1]);
    case 3:
      return ((uint32_t(*)(void*, uint32_t, uint32_t, uint32_t))entry->func)(self, a[0], a[1],
                                                                             a[2]);
    default:
      return ((uint32_t(*)(void*, uint32_t, uint32_t, uint32_t, uint32_t))entry->func)(
          self, a[0], a[1], a[2], a[3]);
  }
}

static uint32_t invoke(Sandbox* sandbox, const Invocation* call) {
  const wasm_rt_funcref_t* entry = invoke_target(sandbox, call);
  Z_pdfium_instance_t* module = &sandbox->module;
  const uint32_t stack_pointer = Z_pdfiumZ_emscripten_stack_get_current(module);
  const uint32_t depth = sandbox->call_depth;
  jmp_buf* const outer = sandbox->longjmp_target;
  jmp_buf frame;
  volatile uint32_t result = 0;
  if (setjmp(frame) == 0) {
    sandbox->longjmp_target = &frame;
    result = call_entry(entry, call);
  } else {
    sandbox->longjmp_target = outer;
    sandbox->call_depth = depth;
    Z_pdfiumZ__emscripten_stack_restore(module, stack_pointer);
    Z_pdfiumZ_setThrew(module, 1, 0);
    return 0;
  }
  sandbox->longjmp_target = outer;
  return result;
}

void Z_envZ__emscripten_throw_longjmp(struct Z_env_instance_t* env) {
  Sandbox* sandbox = env->sandbox;
  /* A longjmp without a setjmp frame to land in cannot continue. */
  if (!sandbox->longjmp_target) wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE);
  longjmp(*sandbox->longjmp_target, 1);
}

u32 Z_envZ_invoke_ii(struct Z_env_instance_t* env, u32 index, u32 a1) {
  const Invocation call = {index, 1, {a1}, true};
  return invoke(env->sandbox, &call);
}

u32 Z_envZ_invoke_iii(struct Z_env_instance_t* env, u32 index, u32 a1, u32 a2) {
  const Invocation call = {index, 2, {a1, a2}, true};
  return invoke(env->sandbox, &call);
}

u32 Z_envZ_invoke_iiii(struct Z_env_instance_t* env, u32 index, u32 a1, u32 a2, u32 a3) {
  const Invocation call = {index, 3, {a1, a2, a3}, true};
  return invoke(env->sandbox, &call);
}

u32 Z_envZ_invoke_iiiii(struct Z_env_instance_t* env, u32 index, u32 a1, u32 a2, u32 a3,
                        u32 a4) {
  const Invocation call = {index, 4, {a1, a2, a3, a4}, true};
  return invoke(env->sandbox, &call);
}

void Z_envZ_invoke_viii(struct Z_env_instance_t* env, u32 index, u32 a1, u32 a2, u32 a3) {
  const Invocation call = {index, 3, {a1, a2, a3}, false};
  invoke(env->sandbox, &call);
}

/* --- process ------------------------------------------------------------- */

void Z_envZ__abort_js(struct Z_env_instance_t* env) {
  (void)env;
  wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE);
}

void Z_envZ_emscripten_errn(struct Z_env_instance_t* env, u32 text, u32 length) {
  /* The engine's diagnostics are not shown to the user. */
  (void)env;
  (void)text;
  (void)length;
}

/* Grows guest memory with the same over-allocation steps as the module's
 * own loader, so a document needs the same memory in both, but never past
 * SANDBOX_MEMORY_CEILING: a request beyond it stops the instance at once
 * (the document fails; the engine would otherwise go on trying). A request
 * past SANDBOX_MEMORY_SHARE first waits for the grant; without it the
 * over-allocation stops at the share. */
u32 Z_envZ_emscripten_resize_heap(struct Z_env_instance_t* env, u32 requested) {
  Sandbox* sandbox = env->sandbox;
  wasm_rt_memory_t* memory = &sandbox->module.w2c_memory;
  const double old_size = memory->size;
  const double max_size = fmin((double)memory->max_pages * kPageSize, (double)SANDBOX_MEMORY_CEILING);
  if (requested <= old_size) return 0;
  if (requested > max_size) {
    sandbox->out_of_memory = true;
    sandbox->out_of_memory_alone = requested - (double)sandbox->document_base > max_size;
    wasm_rt_trap(WASM_RT_TRAP_EXHAUSTION);
  }
  if (requested > SANDBOX_MEMORY_SHARE) take_grant(sandbox);
  const double limit = sandbox->holds_grant ? max_size : fmin(max_size, (double)SANDBOX_MEMORY_SHARE);
  for (int cut_down = 1; cut_down <= 4; cut_down *= 2) {
    double over_grown = old_size * (1 + 0.2 / cut_down);
    over_grown = fmin(over_grown, (double)requested + 100663296.0);
    double target = ceil(fmax(requested, over_grown) / kPageSize) * kPageSize;
    target = fmin(limit, target);
    const uint32_t pages = (uint32_t)((target - old_size + kPageSize - 1) / kPageSize);
    if (wasm_rt_grow_memory(memory, pages) != UINT32_MAX) return 1;
  }
  return 0;
}

u32 Z_wasi_snapshot_preview1Z_environ_sizes_get(struct Z_wasi_snapshot_preview1_instance_t* wasi,
                                               u32 count, u32 size) {
  /* The module sees an empty environment. */
  uint8_t* count_at = sandbox_guest(wasi->sandbox, count, 4);
  uint8_t* size_at = sandbox_guest(wasi->sandbox, size, 4);
  if (!count_at || !size_at) return 21; /* EFAULT */
  memset(count_at, 0, 4);
  memset(size_at, 0, 4);
  return 0;
}

u32 Z_wasi_snapshot_preview1Z_environ_get(struct Z_wasi_snapshot_preview1_instance_t* wasi,
                                         u32 environ, u32 buffer) {
  (void)wasi;
  (void)environ;
  (void)buffer;
  return 0;
}

/* --- clock --------------------------------------------------------------- */

f64 Z_envZ_emscripten_date_now(struct Z_env_instance_t* env) {
  (void)env;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (double)now.tv_sec * 1000.0 + (double)(now.tv_nsec / 1000000);
}

static void put_i32(uint8_t* at, int32_t value) { memcpy(at, &value, 4); }

/* struct tm of the guest: nine int fields, then tm_gmtoff (a 32-bit long). */
static void write_tm(Sandbox* sandbox, u32 address, const struct tm* tm, bool with_zone) {
  uint8_t* at = sandbox_guest(sandbox, address, 40);
  if (!at) wasm_rt_trap(WASM_RT_TRAP_OOB);
  const int32_t fields[] = {tm->tm_sec,  tm->tm_min,  tm->tm_hour,
                            tm->tm_mday, tm->tm_mon,  tm->tm_year,
                            tm->tm_wday, tm->tm_yday, with_zone ? tm->tm_isdst > 0 : 0};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) put_i32(at + 4 * i, fields[i]);
  if (with_zone) put_i32(at + 36, (int32_t)tm->tm_gmtoff);
}

void Z_envZ__gmtime_js(struct Z_env_instance_t* env, u64 time, u32 tm_address) {
  const time_t seconds = (time_t)(s64)time;
  struct tm tm;
  if (!gmtime_r(&seconds, &tm)) memset(&tm, 0, sizeof tm);
  write_tm(env->sandbox, tm_address, &tm, false);
}

void Z_envZ__localtime_js(struct Z_env_instance_t* env, u64 time, u32 tm_address) {
  const time_t seconds = (time_t)(s64)time;
  struct tm tm;
  if (!localtime_r(&seconds, &tm)) memset(&tm, 0, sizeof tm);
  write_tm(env->sandbox, tm_address, &tm, true);
}

/* Minutes west of UTC at the start of the given month of this year. */
static long offset_minutes_in(int month) {
  const time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  tm.tm_mon = month;
  tm.tm_mday = 1;
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  const time_t then = mktime(&tm);
  localtime_r(&then, &tm);
  return -tm.tm_gmtoff / 60;
}

static void write_zone_name(Sandbox* sandbox, u32 address, long offset_minutes) {
  uint8_t* at = sandbox_guest(sandbox, address, 17);
  if (!at) wasm_rt_trap(WASM_RT_TRAP_OOB);
  const unsigned long magnitude = (unsigned long)labs(offset_minutes);
  snprintf((char*)at, 17, "UTC%c%02u%02u", offset_minutes >= 0 ? '-' : '+',
           (unsigned)(magnitude / 60 % 100), (unsigned)(magnitude % 60));
}

void Z_envZ__tzset_js(struct Z_env_instance_t* env, u32 timezone, u32 daylight, u32 std_name,
                      u32 dst_name) {
  Sandbox* sandbox = env->sandbox;
  const long winter = offset_minutes_in(0);
  const long summer = offset_minutes_in(6);
  uint8_t* timezone_at = sandbox_guest(sandbox, timezone, 4);
  uint8_t* daylight_at = sandbox_guest(sandbox, daylight, 4);
  if (!timezone_at || !daylight_at) wasm_rt_trap(WASM_RT_TRAP_OOB);
  put_i32(timezone_at, (int32_t)((winter > summer ? winter : summer) * 60));
  put_i32(daylight_at, winter != summer);
  const bool summer_first = summer < winter;
  write_zone_name(sandbox, summer_first ? std_name : dst_name, winter);
  write_zone_name(sandbox, summer_first ? dst_name : std_name, summer);
}
