// SPDX-License-Identifier: MIT
#include "fault.h"

#include <host/error.h>

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace check {

namespace {

enum Access { unknown_access, read_access, write_access, fetch_access };

struct FrameRecord {
    uintptr_t begin = 0; // the first byte; 0 when there is no frame
    uint64_t size = 0;   // pitch x height
    uint64_t pitch = 0;
};

// Written by the check's process, read by the checker after it died.
struct FaultRecord {
    int noted;
    int access;
    uintptr_t address;
    FrameRecord frames[2]; // input, output
    int accessible;        // the frames could be read (the input) and written (the output)
};

FaultRecord *record = nullptr;

// What the machine says of the access, where it says it.
Access access_of(const void *context)
{
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    const greg_t code = uc->uc_mcontext.gregs[REG_ERR];
    return code & 16 ? fetch_access : code & 2 ? write_access : read_access;
#elif defined(__arm__)
    // The data fault status (DFSR): bit 11 (WnR) a write. Zero is no
    // status at all (an emulator may give none): the access is unknown.
    const unsigned long status = uc->uc_mcontext.error_code;
    if ((status & 0x40f) == 0)
        return unknown_access;
    return status & (1ul << 11) ? write_access : read_access;
#else
    (void)uc;
    return unknown_access;
#endif
}

void on_fault(int sig, siginfo_t *info, void *context)
{
    (void)sig;
    if (record && !record->noted) {
        record->noted = 1;
        record->address = reinterpret_cast<uintptr_t>(info->si_addr);
        record->access = access_of(context);
    }
    // The handler was reset on entry: the access runs again and the
    // process dies by the signal.
}

FrameRecord frame_record(const host::Frame *frame)
{
    FrameRecord r;
    if (frame && !frame->empty()) {
        r.begin = reinterpret_cast<uintptr_t>(frame->data());
        r.size = frame->size();
        r.pitch = frame->pitch();
    }
    return r;
}

std::string bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Where byte k after a frame's last byte lies, counted in its rows.
std::string row_past(const FrameRecord &f, uint64_t k)
{
    if (f.pitch == 0)
        return "";
    return " (row " + std::to_string(f.size / f.pitch + k / f.pitch) + ", byte " + std::to_string(k % f.pitch) +
           " at its pitch of " + std::to_string(f.pitch) + ")";
}

std::string row_before(const FrameRecord &f, uint64_t d)
{
    if (f.pitch == 0)
        return "";
    return " (row -" + std::to_string(1 + (d - 1) / f.pitch) + ", byte " +
           std::to_string(f.pitch - 1 - (d - 1) % f.pitch) + " at its pitch of " + std::to_string(f.pitch) + ")";
}

} // namespace

void prepare_fault_record()
{
    void *map = mmap(nullptr, sizeof(FaultRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        throw host::Error("cannot map memory shared with the checks");
    record = static_cast<FaultRecord *>(map);
}

void clear_fault_record()
{
    if (record)
        *record = FaultRecord{};
}

void catch_faults()
{
    // On a stack of its own: a fault of a plug-in that ran off its stack
    // is noted too.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction on{};
    on.sa_sigaction = on_fault;
    on.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&on.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS})
        sigaction(sig, &on, nullptr);
}

void note_frames(const host::Frame *input, const host::Frame *output, bool accessible)
{
    if (!record)
        return;
    record->accessible = accessible;
    record->frames[0] = frame_record(input);
    record->frames[1] = frame_record(output);
}

std::string describe_fault()
{
    if (!record || !record->noted)
        return "";
    static const char *const names[2] = {"input", "output"};
    static const char *const accesses[] = {"an access", "a read", "a write", "an instruction fetch"};
    const uintptr_t at = record->address;
    const std::string access = accesses[record->access];
    // The frame nearest the address, within a megabyte of it.
    int nearest = -1;
    uint64_t distance = uint64_t(1) << 20;
    for (int i = 0; i < 2; i++) {
        const FrameRecord &f = record->frames[i];
        if (!f.begin)
            continue;
        const uint64_t d = at < f.begin ? f.begin - at : at >= f.begin + f.size ? at - (f.begin + f.size) + 1 : 0;
        if (d <= distance) {
            distance = d;
            nearest = i;
        }
    }
    char address[32];
    std::snprintf(address, sizeof address, "%#lx", static_cast<unsigned long>(at));
    if (nearest < 0)
        return access + " at address " + address + ", far from the frames";
    const FrameRecord &f = record->frames[nearest];
    const std::string frame = std::string(names[nearest]) + " frame";
    if (at < f.begin)
        return access + " " + bytes(distance) + " before the " + frame + "'s first byte" + row_before(f, distance);
    if (at >= f.begin + f.size)
        return access + " " + bytes(distance) + " past the " + frame + "'s last byte" + row_past(f, distance - 1);
    const uint64_t offset = at - f.begin;
    const std::string where = f.pitch ? " (row " + std::to_string(offset / f.pitch) + ", byte " +
                                            std::to_string(offset % f.pitch) + ")"
                                      : "";
    // Inside the read-only input, a fault is a write, whatever the machine
    // told.
    if (nearest == 0 && record->accessible && record->access != fetch_access)
        return "a write to the read-only input" + where;
    return access + " inside the " + frame + where + ", which it could not access then";
}

} // namespace check
