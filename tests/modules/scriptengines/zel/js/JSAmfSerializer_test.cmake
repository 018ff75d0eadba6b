# Dates carry the writer's time-zone offset: fix it so the bytes are exact.
zel_test_environment(TZ=UTC)
