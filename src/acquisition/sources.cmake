# (sources of src/acquisition are listed here)
