# Threads intern and release while a collector runs.
zel_test_label(tsan)
