/* Reset and faults for the board test: the vector table at address 0,
 * .data copied from flash, .bss zeroed, semihosting opened, then main. */
#include <stdint.h>
#include <stdlib.h>

extern uint32_t __stack_top;
extern uint32_t __data_load;
extern uint32_t __data_start;
extern uint32_t __data_end;
extern uint32_t __bss_start;
extern uint32_t __bss_end;

extern void initialise_monitor_handles(void);
int main(void);

void reset_handler(void);
void fault_handler(void);
/* What the C library's exit calls; there are no constructors to run. */
void _init(void);
void _fini(void);

void _init(void) {}
void _fini(void) {}

void reset_handler(void) {
    const uint32_t* from = &__data_load;
    uint32_t* to;
    for (to = &__data_start; to < &__data_end;) {
        *to++ = *from++;
    }
    for (to = &__bss_start; to < &__bss_end;) {
        *to++ = 0;
    }
    initialise_monitor_handles();
    exit(main());
}

/* A fault is a failure of the test, not a hang. */
void fault_handler(void) {
    exit(3);
}

__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    (void (*)(void))(uintptr_t)(&__stack_top),
    reset_handler,
    fault_handler, /* NMI */
    fault_handler, /* HardFault */
    fault_handler, /* MemManage */
    fault_handler, /* BusFault */
    fault_handler, /* UsageFault */
};
