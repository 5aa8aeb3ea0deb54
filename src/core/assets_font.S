/* The built-in TrueType font, taken from the installed font package at build
   time; TESSEL_FONT_FILE (a quoted path) is set by assets.cmake. */
#ifndef TESSEL_FONT_FILE
#error "TESSEL_FONT_FILE must name the font file"
#endif
        .section .rodata.tessel3_builtin_font, "a"
        .balign 16
        .globl tessel3_builtin_font_begin
        .hidden tessel3_builtin_font_begin
        .type tessel3_builtin_font_begin, @object
tessel3_builtin_font_begin:
        .incbin TESSEL_FONT_FILE
        .globl tessel3_builtin_font_end
        .hidden tessel3_builtin_font_end
tessel3_builtin_font_end:
        .byte 0
        .section .note.GNU-stack, "", @progbits
