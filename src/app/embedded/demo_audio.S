/* The demo recording that ensure_demo_file writes out (made by resources/demo/make-demo.sh). */
    .section .rodata.murmelix_demo_audio, "a"
    .balign 16
    .global murmelix_demo_audio_begin
    .global murmelix_demo_audio_end
murmelix_demo_audio_begin:
    .incbin "demo/demo-audio.mp3"
murmelix_demo_audio_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
