# The context is answered from a core thread.
zel_test_label(tsan)
