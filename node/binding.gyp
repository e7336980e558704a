# The addon, built by node-gyp from the project's sources in deps/vantelric/
# (scripts/sources.js copies them there), as the CMake build builds
# libvantelric_c (capi/CMakeLists.txt): the build-time tool
# vantelric_build_answer_data makes the answer data from the range texts, an
# assembler file embeds it in the section vantelric_answers, and the C
# interface's sources read it. The addon links the C interface in: it needs no
# installed library.
{
  'variables': {
    'project': 'deps/vantelric',
  },
  'target_defaults': {
    'include_dirs': ['<(project)', '<(project)/include'],
    # The project's warnings (CMakeLists.txt: vantelric_warnings).
    'cflags': ['-Wall', '-Wextra', '-Wpedantic', '-Wshadow', '-Wconversion', '-Wsign-conversion'],
    # The project's sources are C++20; Node.js's own settings ask for C++17.
    'cflags_cc!': ['-std=gnu++17'],
    'cflags_cc': ['-std=c++20', '-Wold-style-cast', '-Wnon-virtual-dtor', '-Woverloaded-virtual'],
  },
  'targets': [
    {
      # The build-time tool: the answer builder over the core that reads the
      # range texts (capi/CMakeLists.txt: vantelric_build_answer_data).
      'target_name': 'vantelric_build_answer_data',
      'type': 'executable',
      'sources': [
        '<(project)/capi/build_answer_data.cpp',
        '<(project)/capi/answer_builder.cpp',
        '<(project)/capi/answer_reader.cpp',
        '<(project)/capi/gbk_to_utf8.cpp',
        '<(project)/tables/address.cpp',
        '<(project)/tables/ranges.cpp',
        '<(project)/tables/location_tables.cpp',
        '<(project)/tables/interval_map.cpp',
        '<(project)/tables/large_array.cpp',
        '<(project)/tables/range_text.cpp',
        '<(project)/lookup/lookup.cpp',
        '<(project)/platform/linux_unload.cpp',
        '<(project)/platform/linux_memory.cpp',
      ],
      # The core reports a failed allocation with std::bad_alloc.
      'cflags_cc!': ['-fno-exceptions'],
      'cflags_cc': ['-fexceptions'],
      'libraries': ['-ldl'],
    },
    {
      # The C interface with the answer data, as libvantelric_c is built:
      # without exceptions, each function in a section of its own. Its symbols
      # stay inside the addon (src/exports.map).
      'target_name': 'vantelric_c',
      'type': 'static_library',
      'dependencies': ['vantelric_build_answer_data'],
      'sources': [
        '<(project)/capi/vantelric_c.cpp',
        '<(project)/capi/answer_reader.cpp',
        '<(project)/tables/address.cpp',
        'src/answers.S',
      ],
      # src/answers.S includes the block with .incbin, found where the
      # action below writes it.
      'cflags': ['-fPIC', '-ffunction-sections', '-fdata-sections', '-fvisibility=hidden',
                 '-Wa,-I<(SHARED_INTERMEDIATE_DIR)'],
      'actions': [
        {
          'action_name': 'vantelric_answers',
          'inputs': [
            '<(PRODUCT_DIR)/vantelric_build_answer_data',
            '<(project)/data/province.txt',
            '<(project)/data/city.txt',
            '<(project)/data/carrier.txt',
          ],
          'outputs': ['<(SHARED_INTERMEDIATE_DIR)/vantelric_answers.bin'],
          'action': [
            '<(PRODUCT_DIR)/vantelric_build_answer_data',
            '--province', '<(project)/data/province.txt',
            '--city', '<(project)/data/city.txt',
            '--carrier', '<(project)/data/carrier.txt',
            '--output', '<@(_outputs)',
          ],
          'message': 'Building the answers of the C interface from the range texts',
        },
      ],
    },
    {
      'target_name': 'vantelric',
      'dependencies': ['vantelric_c'],
      'sources': ['src/vantelric.cpp'],
      # node-addon-api's headers, as system headers: their warnings are not ours.
      'cflags': ['-isystem', "<!(node -p \"require('path').dirname(require.resolve('node-addon-api/package.json'))\")"],
      # A call into JavaScript fails in a worker thread that is being ended;
      # node-addon-api then gives up the exception it cannot throw there,
      # where it would otherwise throw it on as a C++ exception out of the
      # call, which ends the whole process.
      'defines': ['NAPI_VERSION=8', 'NAPI_CPP_EXCEPTIONS', 'NODE_ADDON_API_DISABLE_DEPRECATED',
                  'NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS'],
      'cflags_cc!': ['-fno-exceptions'],
      'cflags_cc': ['-fexceptions', '-fvisibility=hidden'],
      'ldflags': ['-Wl,--version-script=<(module_root_dir)/src/exports.map', '-Wl,--gc-sections'],
    },
  ],
}
