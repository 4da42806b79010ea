// The module's first instructions: before the C library starts, a package
// whose file ends inside the module itself (a download cut short) is
// refused with a message and exit code 3. Such a file cannot run the
// module's code: the pages past its end are not there, and the first touch
// of one ends the process with a signal and no word. So this check runs
// from the first bytes after the program headers (cmake/linux_module.ld
// puts its section there), reads nothing but the program headers and the
// file's size, and calls the system directly.
//
// What the module needs of its file is every loaded segment:
// max(p_offset + p_filesz) over the PT_LOAD headers. The kernel maps those
// headers with the first page (__ehdr_start). A file of that size or more
// goes on to the C library's entry (_start); one that cannot be opened or
// measured too, as nothing is known then.
//
// x86-64 Linux only (the system call numbers and the stat layout).
#if defined(__x86_64__) && defined(__linux__)
asm(R"(
  .pushsection .kiv_entry,"ax",@progbits
  .globl KivModuleEntry
  .type KivModuleEntry,@function
KivModuleEntry:
  mov %rsp, %r12
  lea kiv_self(%rip), %rdi
  xor %esi, %esi
  mov $2, %eax
  syscall
  test %rax, %rax
  js 4f
  mov %rax, %r13
  sub $160, %rsp
  mov %r13, %rdi
  mov %rsp, %rsi
  mov $5, %eax
  syscall
  mov %rax, %r15
  mov 48(%rsp), %r14
  mov %r13, %rdi
  mov $3, %eax
  syscall
  mov %r12, %rsp
  test %r15, %r15
  jnz 4f
  lea __ehdr_start(%rip), %rsi
  mov 32(%rsi), %rdx
  add %rsi, %rdx
  movzwl 56(%rsi), %ecx
  movzwl 54(%rsi), %r8d
  xor %r9d, %r9d
1:
  test %ecx, %ecx
  jz 3f
  cmpl $1, (%rdx)
  jne 2f
  mov 8(%rdx), %rax
  add 32(%rdx), %rax
  cmp %rax, %r9
  cmovb %rax, %r9
2:
  add %r8, %rdx
  dec %ecx
  jmp 1b
3:
  cmp %r9, %r14
  jae 4f
  mov $2, %edi
  lea kiv_cut(%rip), %rsi
  mov $kiv_cut_end - kiv_cut, %edx
  mov $1, %eax
  syscall
  mov $3, %edi
  mov $231, %eax
  syscall
4:
  mov %r12, %rsp
  xor %edx, %edx
  jmp _start
kiv_self:
  .asciz "/proc/self/exe"
kiv_cut:
  .ascii "This package is damaged: its file ends inside the program that unpacks it.\n"
  .ascii "Download a complete copy and run it again.\n"
kiv_cut_end:
  .popsection
)");
#endif
