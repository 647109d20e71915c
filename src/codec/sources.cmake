# (sources of src/codec are listed here)
