# Concurrent use of the symbol table.
zel_test_label(tsan)
