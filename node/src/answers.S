/* The C interface's answer data, as capi/CMakeLists.txt embeds it: the block
   that vantelric_build_answer_data writes (binding.gyp's action), in a
   read-only section of its own, page aligned. The assembler finds the file
   in the folder binding.gyp names with -Wa,-I. */
	.section vantelric_answers,"a"
	.balign 4096
	.globl vantelric_answer_data
	.hidden vantelric_answer_data
	.type vantelric_answer_data, @object
vantelric_answer_data:
	.incbin "vantelric_answers.bin"
	.size vantelric_answer_data, . - vantelric_answer_data
	.section .note.GNU-stack,"",@progbits
