/* Added to ld's own script for kivsfx-linux (-T with INSERT keeps the
   rest). Both serve a package cut short inside the module:
   - .kiv_entry, the check of apps/kivsfx-linux/entry_check.cpp, comes first
     in the code, right after the program headers (with -z noseparate-code
     they share the first page), so that it runs whenever the system can
     start the file at all;
   - the file part of the writable segment ends on a page boundary, so
     that the kernel has no tail of a last file page to clear at exec: with
     that page missing from a cut file, exec itself fails and the process
     dies with SIGSEGV before any code of ours runs. */
SECTIONS
{
  .kiv_entry : { KEEP(*(.kiv_entry)) }
}
INSERT BEFORE .init;
SECTIONS
{
  .kiv_data_end : { BYTE(0); . = ALIGN(0x1000); }
}
INSERT AFTER .data;
