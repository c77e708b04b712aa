"""Rewrites every weight product of an ONNX graph into dynamic int8 form.

A MatMul whose second input is a 2-D float initializer W [K, N] becomes

    DynamicQuantizeLinear(x) -> x_q (uint8), x_scale, x_zero_point
    MatMulInteger(x_q, W_q, x_zero_point) -> int32
    Cast(float) * (x_scale * w_scale)

with W_q = round(W / w_scale) in int8 and w_scale one symmetric scale per output column [N]
(zero point 0). The activation is quantized once however many products read it (q, k and v
share one). ONNX Runtime fuses the pattern into its own dynamic-quantized product kernels.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def quantize_columns(weight):
    """(int8 weights, float32 scale per column) with the largest magnitude of a column at 127."""
    scale = np.abs(weight).max(axis=0) / 127.0
    scale[scale == 0] = 1.0
    quantized = np.clip(np.rint(weight / scale), -127, 127).astype(np.int8)
    return quantized, scale.astype(np.float32)


def _float_matrices(graph):
    return {init.name: init for init in graph.initializer
            if init.data_type == TensorProto.FLOAT and len(init.dims) == 2}


def quantize_matmuls(model):
    """Rewrites `model` in place; returns the number of products rewritten."""
    graph = model.graph
    matrices = _float_matrices(graph)
    uses = {}
    for node in graph.node:
        for name in node.input:
            uses[name] = uses.get(name, 0) + 1

    nodes, quantized_inputs, replaced = [], {}, set()
    for node in graph.node:
        weight_name = node.input[1] if node.op_type == "MatMul" else None
        if weight_name not in matrices or uses[weight_name] != 1:
            nodes.append(node)
            continue
        activation = node.input[0]
        if activation not in quantized_inputs:
            names = tuple(f"{activation}_quantized{suffix}" for suffix in ("", "_scale", "_zero_point"))
            nodes.append(helper.make_node("DynamicQuantizeLinear", [activation], list(names),
                                          name=f"{activation}_DynamicQuantizeLinear"))
            quantized_inputs[activation] = names
        x_q, x_scale, x_zero = quantized_inputs[activation]

        weight_q, weight_scale = quantize_columns(numpy_helper.to_array(matrices[weight_name]).astype(np.float32))
        graph.initializer.append(numpy_helper.from_array(weight_q, weight_name + "_quantized"))
        graph.initializer.append(numpy_helper.from_array(weight_scale, weight_name + "_scale"))
        replaced.add(weight_name)

        out = node.output[0]
        nodes += [
            helper.make_node("MatMulInteger", [x_q, weight_name + "_quantized", x_zero], [out + "_int32"],
                             name=node.name + "_MatMulInteger"),
            helper.make_node("Cast", [out + "_int32"], [out + "_float"], to=TensorProto.FLOAT,
                             name=node.name + "_Cast"),
            helper.make_node("Mul", [x_scale, weight_name + "_scale"], [out + "_scale"],
                             name=node.name + "_ScaleMul"),
            helper.make_node("Mul", [out + "_float", out + "_scale"], [out], name=node.name + "_Mul"),
        ]

    kept = [init for init in graph.initializer if init.name not in replaced]
    del graph.initializer[:]
    graph.initializer.extend(kept)
    del graph.node[:]
    graph.node.extend(nodes)
    return len(replaced)

