// Start-up and interrupt glue of the DOS host, in 16-bit real mode.
//
// A .COM program starts at offset 100h with CS = DS = ES = SS = its PSP.
// The C++ code is built with -m16: 32-bit code with operand-size prefixes,
// whose functions are called with calll and return with retl, and which
// addresses its stack through ESP. Everything here keeps to that.
//
// Divisions: start-up, the INT 21h gate, the break and critical-error
// handlers, hooking and restoring their vectors.

        .code16

// The least room the stack must have above .bss; the linker script keeps
// at least this much free in a full segment.
        .set    STACK_BYTES, 4096

// ---- Start-up ---------------------------------------------------------------

        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        cmpw    $__bss_end + STACK_BYTES, %sp
        jb      no_room                 // DOS gave less than the whole segment
        movzwl  %sp, %esp               // the upper half of ESP is undefined
        movw    $__bss_start, %di       // .bss is not in the file: clear it
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si  // global constructors
        jae     2f
        calll   *(%si)
        addw    $4, %si
        jmp     1b
2:      calll   main
        movb    $0x4c, %ah              // exit with main's result in AL
        int     $0x21

no_room:
        movw    $no_room_text, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c08, %ax            // 8: not enough memory
        int     $0x21
no_room_text:
        .ascii  "Not enough memory\r\n$"

// ---- INT 21h gate -------------------------------------------------------------

// bool lmt_int21(DosRegs* regs): loads AX, BX, CX, DX, SI and DI from
// regs, calls DOS, stores them back and returns the carry flag. DS and ES
// stay the program's segment, so DS:DX, DS:SI and ES:DI reach its data.
        .section .text.lmt_int21, "ax", @progbits
        .globl  lmt_int21
lmt_int21:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        movl    20(%esp), %ebp
        pushl   %ebp
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        movw    (%ebp), %ax
        int     $0x21
        popl    %ebp                    // moves and pops keep the carry
        movw    %ax, (%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        sbbl    %eax, %eax
        negl    %eax
        popl    %ebp
        popl    %edi
        popl    %esi
        popl    %ebx
        retl

// ---- Handlers -----------------------------------------------------------------

// Ctrl-Break (INT 1Bh from the keyboard BIOS) and Ctrl-C (INT 23h from DOS)
// only raise the break flag; the program looks at it at each console line.
// Returning with IRET lets DOS carry on with the call it was in.
        .section .text.lmt_vectors, "ax", @progbits
        .globl  lmt_break_handler
lmt_break_handler:
        movb    $1, %cs:lmt_break_flag
        iretw

// A critical error (INT 24h) is failed at once (AL = 3), so the DOS call
// returns with an error instead of asking the operator. The error code in
// the low byte of DI is kept for the call's caller.
        .globl  lmt_critical_handler
lmt_critical_handler:
        movw    %di, %cs:lmt_critical_code
        movb    $3, %al
        iretw

// void lmt_hook_vectors(): keeps the vectors 1Bh, 23h and 24h and points
// them at the handlers above.
        .globl  lmt_hook_vectors
lmt_hook_vectors:
        pushl   %ebx
        pushw   %es
        movw    $0x351b, %ax
        int     $0x21
        movw    %bx, saved_1b
        movw    %es, saved_1b + 2
        movw    $0x3523, %ax
        int     $0x21
        movw    %bx, saved_23
        movw    %es, saved_23 + 2
        movw    $0x3524, %ax
        int     $0x21
        movw    %bx, saved_24
        movw    %es, saved_24 + 2
        popw    %es
        movw    $lmt_break_handler, %dx
        movw    $0x251b, %ax
        int     $0x21
        movw    $0x2523, %ax
        int     $0x21
        movw    $lmt_critical_handler, %dx
        movw    $0x2524, %ax
        int     $0x21
        movb    $1, hooked
        popl    %ebx
        retl

// void lmt_restore_vectors(): puts back what lmt_hook_vectors found.
        .globl  lmt_restore_vectors
lmt_restore_vectors:
        cmpb    $0, hooked
        je      1f
        pushw   %ds
        ldsw    %cs:saved_1b, %dx
        movw    $0x251b, %ax
        int     $0x21
        ldsw    %cs:saved_23, %dx
        movw    $0x2523, %ax
        int     $0x21
        ldsw    %cs:saved_24, %dx
        movw    $0x2524, %ax
        int     $0x21
        popw    %ds
        movb    $0, hooked
1:      retl

        .section .data.lmt_vectors, "aw", @progbits
        .globl  lmt_break_flag
        .globl  lmt_critical_code
lmt_break_flag:
        .byte   0
hooked:
        .byte   0
lmt_critical_code:
        .word   0xffff
saved_1b:
        .long   0
saved_23:
        .long   0
saved_24:
        .long   0

        .section .note.GNU-stack, "", @progbits
