# TREVANIX_SANITIZE builds everything with ASan + UBSan, stopping at the first report.
if(TREVANIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
